/*
 * Two whitelist tests without state: a kind that is not listed is refused, so a newly added kind
 * is turned down until it is listed here.
 */
#include "engine/sql/visit/field_reads.h"

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

bool is_plain_scalar(const Value& v) {
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Bytes: return true;
    default: return false;
  }
}

const std::string* plain_path_root(const Idiom& i) {
  if (i.parts.empty() || i.parts.front().kind != Part::Kind::Field) return nullptr;
  for (const Part& p : i.parts) {
    switch (p.kind) {
      case Part::Kind::Field:
      case Part::Kind::Index:
      case Part::Kind::All:
      case Part::Kind::First:
      case Part::Kind::Last:
      case Part::Kind::Flatten:
      case Part::Kind::Optional: break;
      default: return nullptr;
    }
  }
  // Borrowed from the idiom's first part, so it must not outlive the idiom; `a.b[0]` gives "a".
  return &i.parts.front().name;
}

}  // namespace qlr::engine::sql
