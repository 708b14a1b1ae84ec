/*
 * Writes table types as query text and as key bytes, and compares them. The relation settings take
 * part only when the kind is Relation, in the text, the key and the equality alike. Keys of the
 * nested record kinds use the idiom writer handed down by the caller.
 */
#include "engine/sql/syntax/relation.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/syntax/syntax_key.h"

namespace qlr::engine::sql {

namespace {

// The allowed tables of a record kind, joined by " | ".
std::string tables_of(const Kind& k) {
  // Each name is escaped on its own, so the separators stay outside the escaping: names a and b
  // give "a | b".
  std::string out;
  for (size_t i = 0; i < k.names.size(); ++i) out += (i ? " | " : "") + escape_ident(k.names[i]);
  return out;
}

}  // namespace

std::string TableType::to_string() const {
  switch (kind) {
    case Kind::Any: return "ANY";
    case Kind::Normal: return "NORMAL";
    case Kind::Relation: {
      std::string out = "RELATION";
      // A side with no tables allows any record: nothing to write.
      const auto side = [&](const std::optional<sql::Kind>& k, const char* word) {
        // A side that is unset, or is some other kind than a record, is left out as well.
        if (k && k->tag == sql::Kind::Tag::Record && !k->names.empty()) out += word + tables_of(*k);
      };
      side(relation.from, " IN ");
      side(relation.to, " OUT ");
      if (relation.enforced) out += " ENFORCED";
      return out;
    }
  }
  return "";
}

Result<void, std::string> Relation::serialize_key(std::vector<uint8_t>& out, IdiomKeyWriter idiom) const {
  for (const auto* k : {&from, &to}) {
    // The presence byte separates an unset side from a set one. With only from set and enforced
    // on, the key is 1, the key of from, 0, 1.
    out.push_back(k->has_value() ? 1 : 0);
    if (*k) QLR_TRY_VOID((*k)->serialize_key(out, idiom));
  }
  out.push_back(enforced ? 1 : 0);
  return {};
}

Result<void, std::string> TableType::serialize_key(std::vector<uint8_t>& out, IdiomKeyWriter idiom) const {
  key_be32(out, static_cast<uint32_t>(kind));
  if (kind == Kind::Relation) return relation.serialize_key(out, idiom);
  return {};
}

bool operator==(const TableType& a, const TableType& b) {
  return a.kind == b.kind && (a.kind != TableType::Kind::Relation || a.relation == b.relation);
}

}  // namespace qlr::engine::sql
