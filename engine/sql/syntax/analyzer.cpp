#include "engine/sql/syntax/analyzer.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"

namespace qlr::engine::sql {

namespace {

constexpr std::string_view kTokenizers[] = {"BLANK", "CAMEL", "CLASS", "PUNCT"};
constexpr std::string_view kLanguages[] = {
    "ARABIC",  "DANISH",    "DUTCH",      "ENGLISH",  "FINNISH", "FRENCH",  "GERMAN",  "GREEK", "HUNGARIAN",
    "ITALIAN", "NORWEGIAN", "PORTUGUESE", "ROMANIAN", "RUSSIAN", "SPANISH", "SWEDISH", "TAMIL", "TURKISH",
};

std::string pair(std::string_view head, uint16_t a, uint16_t b) {
  return std::string(head) + "(" + std::to_string(a) + "," + std::to_string(b) + ")";
}

}  // namespace

std::string_view to_string(Tokenizer t) { return kTokenizers[static_cast<unsigned>(t)]; }
std::string_view to_string(Language l) { return kLanguages[static_cast<unsigned>(l)]; }

std::string Filter::to_string() const {
  switch (kind) {
    case Kind::Ascii: return "ASCII";
    case Kind::EdgeNgram: return pair("EDGENGRAM", min, max);
    case Kind::Lowercase: return "LOWERCASE";
    case Kind::Ngram: return pair("NGRAM", min, max);
    case Kind::Snowball: return "SNOWBALL(" + std::string(sql::to_string(language)) + ")";
    case Kind::Uppercase: return "UPPERCASE";
    case Kind::Mapper: return "MAPPER(" + quote_str(path) + ")";
  }
  return "";
}

bool node_eq(const Filter& a, const Filter& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Filter::Kind::EdgeNgram:
    case Filter::Kind::Ngram: return a.min == b.min && a.max == b.max;
    case Filter::Kind::Snowball: return a.language == b.language;
    case Filter::Kind::Mapper: return a.path == b.path;
    default: return true;
  }
}

void node_hash(const Filter& f, NodeHasher& h) {
  h.add(static_cast<uint64_t>(f.kind));
  switch (f.kind) {
    case Filter::Kind::EdgeNgram:
    case Filter::Kind::Ngram:
      h.add(f.min);
      h.add(f.max);
      break;
    case Filter::Kind::Snowball: h.add(static_cast<uint64_t>(f.language)); break;
    case Filter::Kind::Mapper: h.add_text(f.path); break;
    default: break;
  }
}

}  // namespace qlr::engine::sql
