/*
 * Rebuilds syntax values (kinds, literals, operators, access methods and the like) from their key
 * bytes, pulling the fields one by one from a shared Reader. A union is read as a variant index
 * checked against its count, and that index decides which fields follow. The reader's position is
 * the one state the functions share, so they must read in exactly the order of writing: a field
 * skipped or swapped shifts everything after it. Failures leave through QLR_TRY at once, and the
 * half-filled value is dropped. Kinds and literals call each other, with the depth check placed in
 * decode_kind.
 */
#include "engine/key/syntax_key_read.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/key/clause_keys.h"
#include "engine/key/value_key.h"
#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/value/dir.h"
#include "engine/sql/value/distance.h"

namespace qlr::engine::key {

namespace {

// Variant counts of the unions read here, from their declarations.
constexpr uint32_t kKindTags = static_cast<uint32_t>(sql::Kind::Tag::References) + 1;
// Each count is the last enumerator plus one, so an enumerator added after the one named here
// would be refused on reading until the constant names the new last one.
constexpr uint32_t kLiteralTags = static_cast<uint32_t>(sql::Literal::Tag::Bool) + 1;
constexpr uint32_t kDistanceKinds = static_cast<uint32_t>(sql::Distance::Kind::Pearson) + 1;
constexpr uint32_t kBaseKinds = static_cast<uint32_t>(sql::Base::Kind::Sc) + 1;
constexpr uint32_t kTableTypeKinds = static_cast<uint32_t>(sql::TableType::Kind::Relation) + 1;
constexpr uint32_t kAlgorithms = static_cast<uint32_t>(sql::Algorithm::Rs512) + 1;
constexpr uint32_t kAccessKinds = static_cast<uint32_t>(sql::AccessType::Kind::Bearer) + 1;


// Copies the text, so that the decoded value owns it and does not depend on the bytes being read.
DecodeResult<std::string> syntax_owned_text(Reader& r) { return std::string(QLR_TRY(r.str())); }

// The list carries no count. The at_seq_end call that answers true also takes the end byte, so a
// caller goes straight on to the next field.
DecodeResult<std::vector<std::string>> syntax_text_list(Reader& r) {
  std::vector<std::string> out;
  while (!QLR_TRY(r.at_seq_end())) out.push_back(QLR_TRY(syntax_owned_text(r)));
  return out;
}

// A kind starts with a u32 BE index whose first byte is 0 for any index in range, so it cannot be
// mistaken for the 0x01 that ends the list.
DecodeResult<std::vector<sql::Kind>> syntax_kind_list(Reader& r) {
  std::vector<sql::Kind> out;
  while (!QLR_TRY(r.at_seq_end())) out.push_back(QLR_TRY(decode_kind(r)));
  return out;
}

// Name and kind alternate up to the end mark. When a name comes twice, the later kind replaces the
// earlier one, and the map orders the fields by name whatever their order in the key.
DecodeResult<std::map<std::string, sql::Kind>> syntax_kind_fields(Reader& r) {
  std::map<std::string, sql::Kind> out;
  while (!QLR_TRY(r.at_seq_end())) {
    std::string k = QLR_TRY(syntax_owned_text(r));
    sql::Kind v = QLR_TRY(decode_kind(r));
    out.insert_or_assign(std::move(k), std::move(v));
  }
  return out;
}

DecodeResult<sql::Duration> syntax_duration(Reader& r) { return decode_duration(r); }

DecodeResult<sql::Algorithm> syntax_algorithm(Reader& r) {
  return static_cast<sql::Algorithm>(QLR_TRY(r.variant(kAlgorithms)));
}

}  // namespace

// Has no depth check of its own: a literal can hold another one only through a kind, and that path
// goes back through decode_kind, which counts the level.
DecodeResult<sql::Literal> decode_literal(Reader& r) {
  using T = sql::Literal::Tag;
  sql::Literal l;
  l.tag = static_cast<T>(QLR_TRY(r.variant(kLiteralTags)));
  switch (l.tag) {
    case T::String:
      l.text = QLR_TRY(syntax_owned_text(r));
      break;
    case T::Number:
      l.number = QLR_TRY(decode_number(r));
      break;
    case T::Duration:
      l.duration = QLR_TRY(syntax_duration(r));
      break;
    case T::Array:
      l.items = QLR_TRY(syntax_kind_list(r));
      break;
    case T::Object:
      l.fields = QLR_TRY(syntax_kind_fields(r));
      break;
    // The text comes first, then a list of field lists. Each inner list takes its own end mark,
    // and one more mark closes the outer list, so a single variant ends with two marks in a row.
    case T::DiscriminatedObject:
      l.text = QLR_TRY(syntax_owned_text(r));
      while (!QLR_TRY(r.at_seq_end())) l.variants.push_back(QLR_TRY(syntax_kind_fields(r)));
      break;
    case T::Bool:
      l.flag = QLR_TRY(r.boolean());
      break;
  }
  return l;
}

DecodeResult<sql::Kind> decode_kind(Reader& r) {
  // Kinds nest (option<array<...>>) and keys come from files that can be
  // damaged: the same bound as values.
  QLR_DEEPER_ON_FRESH_STACK(decode_kind(r));
  // Counts this level for as long as the function runs. It must stand before the first recursive
  // read, so that a long chain of nested tags is refused instead of followed.
  Reader::Nesting depth(r);
  if (depth.too_deep()) return fail(DecodeError::msg("kind nested too deeply"));
  using T = sql::Kind::Tag;
  sql::Kind k(static_cast<T>(QLR_TRY(r.variant(kKindTags))));
  switch (k.tag) {
    case T::Record:
    case T::Geometry:
      k.names = QLR_TRY(syntax_text_list(r));
      break;
    // Exactly one kind follows, with no end mark, whereas Either reads a list. Reading one form as
    // the other would lose the place in the key.
    case T::Option:
      k.inner.push_back(QLR_TRY(decode_kind(r)));
      break;
    case T::Either:
      k.inner = QLR_TRY(syntax_kind_list(r));
      break;
    // The element kind comes before the maximum, so array<int, 5> reads as the Array tag, the int
    // kind, a present tag and the u64 5. Without a maximum, the absent tag ends the kind and max
    // stays unset.
    case T::Set:
    case T::Array:
      k.inner.push_back(QLR_TRY(decode_kind(r)));
      if (QLR_TRY(r.option_tag())) k.max = QLR_TRY(r.u64());
      break;
    // Arguments and return kind have separate option tags, so either can be there without the
    // other. An argument list that is present still needs its end mark before the return tag.
    case T::Function:
      if (QLR_TRY(r.option_tag())) k.inner = QLR_TRY(syntax_kind_list(r));
      if (QLR_TRY(r.option_tag())) k.returns = std::make_shared<const sql::Kind>(QLR_TRY(decode_kind(r)));
      break;
    case T::Literal:
      k.literal = std::make_shared<const sql::Literal>(QLR_TRY(decode_literal(r)));
      break;
    case T::References:
      if (QLR_TRY(r.option_tag())) k.names.push_back(QLR_TRY(syntax_owned_text(r)));
      if (QLR_TRY(r.option_tag())) k.ref_path = std::make_shared<const sql::Idiom>(QLR_TRY(decode_idiom(r)));
      break;
    // The remaining kinds are their tag alone; reading anything here would eat bytes of the next
    // field.
    default:
      break;
  }
  return k;
}

DecodeResult<sql::Distance> decode_distance(Reader& r) {
  sql::Distance d;
  d.kind = static_cast<sql::Distance::Kind>(QLR_TRY(r.variant(kDistanceKinds)));
  // The order exists for Minkowski alone. Any other distance ends after its index.
  if (d.kind == sql::Distance::Kind::Minkowski) d.order = QLR_TRY(decode_number(r));
  return d;
}

DecodeResult<sql::Operator> decode_operator(Reader& r) {
  using T = sql::Operator::Tag;
  sql::Operator o(static_cast<T>(QLR_TRY(r.variant(sql::kOperatorCount))));
  switch (o.tag) {
    case T::Matches:
      if (QLR_TRY(r.option_tag())) o.reference = QLR_TRY(r.u8());
      break;
    case T::Knn:
      o.k = QLR_TRY(r.u32());
      if (QLR_TRY(r.option_tag())) o.distance = QLR_TRY(decode_distance(r));
      break;
    // Both numbers are plain u32 values, so swapping these two reads would raise no error and
    // would silently exchange k and ef.
    case T::Ann:
      o.k = QLR_TRY(r.u32());
      o.ef = QLR_TRY(r.u32());
      break;
    default:
      break;
  }
  return o;
}

DecodeResult<sql::Dir> decode_dir(Reader& r) {
  return static_cast<sql::Dir>(QLR_TRY(r.variant(static_cast<uint32_t>(sql::Dir::Both) + 1)));
}

DecodeResult<sql::Base> decode_base(Reader& r) {
  sql::Base b;
  b.kind = static_cast<sql::Base::Kind>(QLR_TRY(r.variant(kBaseKinds)));
  if (b.kind == sql::Base::Kind::Sc) b.name = QLR_TRY(syntax_owned_text(r));
  return b;
}

DecodeResult<sql::TableType> decode_table_type(Reader& r) {
  sql::TableType t;
  t.kind = static_cast<sql::TableType::Kind>(QLR_TRY(r.variant(kTableTypeKinds)));
  // Other table types end at their index and must return before the option tags, which are written
  // for Relation alone.
  if (t.kind != sql::TableType::Kind::Relation) return t;
  if (QLR_TRY(r.option_tag())) t.relation.from = QLR_TRY(decode_kind(r));
  if (QLR_TRY(r.option_tag())) t.relation.to = QLR_TRY(decode_kind(r));
  t.relation.enforced = QLR_TRY(r.boolean());
  return t;
}

DecodeResult<sql::With> decode_with(Reader& r) {
  sql::With w;
  w.kind = static_cast<sql::With::Kind>(QLR_TRY(r.variant(static_cast<uint32_t>(sql::With::Kind::Index) + 1)));
  if (w.kind == sql::With::Kind::Index) w.indexes = QLR_TRY(syntax_text_list(r));
  return w;
}

// The verifying half comes first, without a tag because it is required; the issuing half is
// optional and comes last. The variant check has already refused indexes past Jwks, so the else
// branch need not test the kind again.
DecodeResult<sql::JwtAccess> decode_jwt_access(Reader& r) {
  sql::JwtAccess j;
  j.verify.kind = static_cast<sql::JwtAccessVerify::Kind>(
      QLR_TRY(r.variant(static_cast<uint32_t>(sql::JwtAccessVerify::Kind::Jwks) + 1)));
  if (j.verify.kind == sql::JwtAccessVerify::Kind::Key) {
    j.verify.key.alg = QLR_TRY(syntax_algorithm(r));
    j.verify.key.key = QLR_TRY(syntax_owned_text(r));
  } else {
    j.verify.jwks.url = QLR_TRY(syntax_owned_text(r));
  }
  if (QLR_TRY(r.option_tag())) {
    sql::JwtAccessIssue issue;
    issue.alg = QLR_TRY(syntax_algorithm(r));
    issue.key = QLR_TRY(syntax_owned_text(r));
    j.issue = std::move(issue);
  }
  return j;
}

// Both enums are read as full variant indexes before the JWT part, which is required here and so
// has no option tag.
DecodeResult<sql::BearerAccess> decode_bearer_access(Reader& r) {
  sql::BearerAccess b;
  b.kind = static_cast<sql::BearerAccessType>(
      QLR_TRY(r.variant(static_cast<uint32_t>(sql::BearerAccessType::Refresh) + 1)));
  b.subject = static_cast<sql::BearerAccessSubject>(
      QLR_TRY(r.variant(static_cast<uint32_t>(sql::BearerAccessSubject::User) + 1)));
  b.jwt = QLR_TRY(decode_jwt_access(r));
  return b;
}

DecodeResult<sql::AccessType> decode_access_type(Reader& r) {
  using K = sql::AccessType::Kind;
  sql::AccessType a;
  a.kind = static_cast<K>(QLR_TRY(r.variant(kAccessKinds)));
  switch (a.kind) {
    // The JWT part has no tag, while the other three are optional. A record access with a bearer
    // part therefore holds two JWT forms: its own, read here, and the one inside
    // decode_bearer_access.
    case K::Record:
      if (QLR_TRY(r.option_tag())) a.record.signup = QLR_TRY(decode_value(r));
      if (QLR_TRY(r.option_tag())) a.record.signin = QLR_TRY(decode_value(r));
      a.record.jwt = QLR_TRY(decode_jwt_access(r));
      if (QLR_TRY(r.option_tag())) a.record.bearer = QLR_TRY(decode_bearer_access(r));
      break;
    case K::Jwt:
      a.jwt = QLR_TRY(decode_jwt_access(r));
      break;
    case K::Bearer:
      a.bearer = QLR_TRY(decode_bearer_access(r));
      break;
  }
  return a;
}

}  // namespace qlr::engine::key
