#include "engine/sql/syntax/api_definition.h"

namespace qlr::engine::sql {

std::string path_text(const Path& p) {
  std::string out;
  for (const auto& seg : p.segments) {
    out += '/';
    switch (seg.tag) {
      case Segment::Tag::Fixed:
        if (!seg.name.empty() && (seg.name.front() == ':' || seg.name.front() == '*')) out += '\\';
        out += seg.name;
        break;
      case Segment::Tag::Named:
        out += ':' + seg.name;
        if (seg.kind) out += '<' + seg.kind->to_string() + '>';
        break;
      case Segment::Tag::Rest: out += '*' + seg.name; break;
    }
  }
  return out.empty() ? "/" : out;
}

}  // namespace qlr::engine::sql
