/*
 * Writes and reads the key form of whole statements and of the clauses they share: permissions,
 * field lists, FETCH, OUTPUT, scoring and language. A statement is its kind index followed by a
 * payload, and a switch on the kind hands that payload to a put_ function or, when reading, to the
 * matching take_ function. Both sides of a pair must name the same fields in the same order, since
 * the bytes carry no field names. Data statements and most DEFINE kinds are passed on to other
 * encoders. Nothing here takes back bytes already written when a later field fails, so the
 * encoder's contents are of no use after an error.
 */
#include "engine/key/syntax_keys.h"

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "engine/key/clause_keys.h"
#include "engine/key/define_keys.h"
#include "engine/key/syntax_key_read.h"
#include "engine/key/value_key.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::key {

using sql::Value;

// The condition follows for Specific alone; None and Full are complete with their index.
EncodeResult<void> encode_permission(Encoder& e, const sql::Permission& p) {
  e.variant(static_cast<uint32_t>(p.kind));
  if (p.kind == sql::Permission::Kind::Specific) return encode_value(e, p.cond);
  return {};
}

// The literals 0 and 1 must agree with the numbering of Permission::Kind, which encode_permission
// writes by cast. Since variant(3) refuses 3 and above, the default branch stands for index 2 and
// nothing else.
DecodeResult<sql::Permission> decode_permission(Reader& r) {
  switch (QLR_TRY(r.variant(3))) {
    case 0: return sql::Permission::none();
    case 1: return sql::Permission::full();
    default: return sql::Permission::specific(QLR_TRY(decode_value(r)));
  }
}

// The four permissions follow one another without tags or names, so their position is what tells
// them apart. Changing the order here but not in decode_permissions would hand one action's rights
// to another without any error.
EncodeResult<void> encode_permissions(Encoder& e, const sql::Permissions& p) {
  for (const sql::Permission* x : {&p.select, &p.create, &p.update, &p.del}) QLR_TRY_VOID(encode_permission(e, *x));
  return {};
}

DecodeResult<sql::Permissions> decode_permissions(Reader& r) {
  sql::Permissions p;
  p.select = QLR_TRY(decode_permission(r));
  p.create = QLR_TRY(decode_permission(r));
  p.update = QLR_TRY(decode_permission(r));
  p.del = QLR_TRY(decode_permission(r));
  return p;
}

// Writes the entries, the end mark, then the single flag. For a lone `*` that is the index 0 as
// four zero bytes, the end mark and the flag: the `continue` skips expression and alias, which
// that entry does not have.
EncodeResult<void> encode_fields(Encoder& e, const sql::Fields& fields) {
  for (const auto& f : fields.fields) {
    e.variant(static_cast<uint32_t>(f.kind));
    if (f.kind == sql::Field::Kind::All) continue;
    QLR_TRY_VOID(encode_value(e, f.expr));
    e.option_tag(f.alias.has_value());
    if (f.alias) QLR_TRY_VOID(encode_idiom(e, *f.alias));
  }
  // Must come before the flag: decode_fields looks for this mark after each entry and would
  // otherwise take the flag for the start of another one.
  e.seq_end();
  e.boolean(fields.single);
  return {};
}

DecodeResult<sql::Fields> decode_fields(Reader& r) {
  sql::Fields out;
  // An entry begins with the zero first byte of its u32 index, so the test cannot confuse it with
  // the end mark. Once the mark is taken, the reader stands on the single flag.
  while (!QLR_TRY(r.at_seq_end())) {
    if (QLR_TRY(r.variant(2)) == 0) {
      out.fields.push_back(sql::Field::all());
      continue;
    }
    sql::Field f = sql::Field::single(QLR_TRY(decode_value(r)));
    if (QLR_TRY(r.option_tag())) f.alias = QLR_TRY(decode_idiom(r));
    out.fields.push_back(std::move(f));
  }
  out.single = QLR_TRY(r.boolean());
  return out;
}

// Named (not anonymous) so that no helper here meets a namesake of another
// file of this layer in a unity batch.
namespace syntax_keys_impl {

// Absent and empty stay different: no text gives the absent tag alone, an empty text gives the
// present tag and then an empty string. The string write can fail, as on a text holding NUL, and
// that error is returned.
EncodeResult<void> put_optional_text(Encoder& e, const std::optional<std::string>& t) {
  e.option_tag(t.has_value());
  if (t) return e.str(*t);
  return {};
}

// The typed empty optional is a success that holds no text, which the caller can tell from a
// failed read.
DecodeResult<std::optional<std::string>> take_optional_text(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<std::string>();
  return std::optional<std::string>(std::string(QLR_TRY(r.str())));
}

EncodeResult<void> put_optional_value(Encoder& e, const std::optional<Value>& v) {
  e.option_tag(v.has_value());
  if (v) return encode_value(e, *v);
  return {};
}

DecodeResult<std::optional<Value>> take_optional_value(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<Value>();
  return std::optional<Value>(QLR_TRY(decode_value(r)));
}

// FETCH: the list form of its values.
EncodeResult<void> put_fetchs(Encoder& e, const std::optional<sql::Fetchs>& f) {
  // A present list with no entries writes the present tag and the end mark, and take_fetchs gives
  // it back as an empty list rather than as no FETCH at all.
  e.option_tag(f.has_value());
  if (!f) return {};
  for (const auto& x : *f) QLR_TRY_VOID(encode_value(e, x.value));
  e.seq_end();
  return {};
}

DecodeResult<std::optional<sql::Fetchs>> take_fetchs(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<sql::Fetchs>();
  sql::Fetchs out;
  while (!QLR_TRY(r.at_seq_end())) out.push_back(sql::Fetch{QLR_TRY(decode_value(r))});
  return std::optional<sql::Fetchs>(std::move(out));
}

// The base writes its own key form into a buffer, which is then appended with raw. Writing it as a
// string would encode it a second time, and decode_base could not read it back. A failure text
// from the base is wrapped as an EncodeError.
EncodeResult<void> put_base(Encoder& e, const sql::Base& b) {
  std::vector<uint8_t> raw;
  auto ok = b.serialize_key(raw);
  if (!ok) return fail(EncodeError{ok.error()});
  e.raw(raw.data(), raw.size());
  return {};
}

// The kind index fixes which fields follow, so none of the names needs a tag. The base of User and
// the version of Db and Tb can be missing and do have one. Root and Ns differ in nothing but their
// index.
EncodeResult<void> put_info(Encoder& e, const sql::InfoStatement& s) {
  using K = sql::InfoStatement::Kind;
  e.variant(static_cast<uint32_t>(s.kind));
  switch (s.kind) {
    case K::Root:
    case K::Ns: e.boolean(s.structured); return {};
    case K::Db: e.boolean(s.structured); return put_optional_value(e, s.version);
    case K::Tb:
      QLR_TRY_VOID(e.str(s.name));
      e.boolean(s.structured);
      return put_optional_value(e, s.version);
    case K::User:
      QLR_TRY_VOID(e.str(s.name));
      e.option_tag(s.base.has_value());
      if (s.base) QLR_TRY_VOID(put_base(e, *s.base));
      e.boolean(s.structured);
      return {};
    // The index name goes before its table, the reverse of ANALYZE, which writes the table first.
    // Both are texts, so a swap on one side would pass unnoticed.
    case K::Index:
      QLR_TRY_VOID(e.str(s.name));
      QLR_TRY_VOID(e.str(s.table));
      e.boolean(s.structured);
      return {};
  }
  return {};
}

DecodeResult<sql::InfoStatement> take_info(Reader& r) {
  using K = sql::InfoStatement::Kind;
  sql::InfoStatement s;
  // The 6 is the number of InfoStatement kinds and the cast relies on it: an index of 6 or more is
  // refused before it can become a value with no case below.
  s.kind = static_cast<K>(QLR_TRY(r.variant(6)));
  switch (s.kind) {
    case K::Root:
    case K::Ns: s.structured = QLR_TRY(r.boolean()); break;
    case K::Db:
      s.structured = QLR_TRY(r.boolean());
      s.version = QLR_TRY(take_optional_value(r));
      break;
    case K::Tb:
      s.name = std::string(QLR_TRY(r.str()));
      s.structured = QLR_TRY(r.boolean());
      s.version = QLR_TRY(take_optional_value(r));
      break;
    case K::User:
      s.name = std::string(QLR_TRY(r.str()));
      if (QLR_TRY(r.option_tag())) s.base = QLR_TRY(decode_base(r));
      s.structured = QLR_TRY(r.boolean());
      break;
    case K::Index:
      s.name = std::string(QLR_TRY(r.str()));
      s.table = std::string(QLR_TRY(r.str()));
      s.structured = QLR_TRY(r.boolean());
      break;
  }
  return s;
}

// The starting point is a union of its own: its index says whether a datetime text or a u64
// versionstamp follows. The table and the limit are optional, each behind its tag.
EncodeResult<void> put_show(Encoder& e, const sql::ShowStatement& s) {
  QLR_TRY_VOID(put_optional_text(e, s.table));
  e.variant(static_cast<uint32_t>(s.since.kind));
  if (s.since.kind == sql::ShowSince::Kind::Timestamp)
    QLR_TRY_VOID(e.str(datetime_key_text(s.since.timestamp)));
  else
    e.u64(s.since.versionstamp);
  e.option_tag(s.limit.has_value());
  if (s.limit) e.u32(*s.limit);
  return {};
}

DecodeResult<sql::ShowStatement> take_show(Reader& r) {
  sql::ShowStatement s;
  s.table = QLR_TRY(take_optional_text(r));
  s.since.kind = static_cast<sql::ShowSince::Kind>(QLR_TRY(r.variant(2)));
  // The text and the number are read differently, so the index must be known first. A timestamp
  // text that does not parse fails the whole statement.
  if (s.since.kind == sql::ShowSince::Kind::Timestamp)
    s.since.timestamp = QLR_TRY(parse_datetime_text(QLR_TRY(r.str())));
  else
    s.since.versionstamp = QLR_TRY(r.u64());
  if (QLR_TRY(r.option_tag())) s.limit = QLR_TRY(r.u32());
  return s;
}

// Both UUIDs come first and without tags. The condition is written as its bare value, and
// take_live puts the Cond around it again. A null auth pointer becomes the absent tag, so it is
// not followed when missing.
EncodeResult<void> put_live(Encoder& e, const sql::LiveStatement& s) {
  encode_uuid(e, s.id);
  encode_uuid(e, s.node);
  QLR_TRY_VOID(encode_fields(e, s.expr));
  QLR_TRY_VOID(encode_value(e, s.what));
  e.option_tag(s.cond.has_value());
  if (s.cond) QLR_TRY_VOID(encode_value(e, s.cond->value));
  QLR_TRY_VOID(put_fetchs(e, s.fetch));
  e.option_tag(s.auth != nullptr);
  if (s.auth) QLR_TRY_VOID(encode_auth(e, *s.auth));
  return put_optional_value(e, s.session);
}

DecodeResult<sql::LiveStatement> take_live(Reader& r) {
  sql::LiveStatement s;
  s.id = QLR_TRY(decode_uuid(r));
  s.node = QLR_TRY(decode_uuid(r));
  s.expr = QLR_TRY(decode_fields(r));
  s.what = QLR_TRY(decode_value(r));
  if (QLR_TRY(r.option_tag())) s.cond = sql::Cond{QLR_TRY(decode_value(r))};
  s.fetch = QLR_TRY(take_fetchs(r));
  // Without this tag the pointer stays null, which is the state put_live wrote as absent.
  if (QLR_TRY(r.option_tag())) s.auth = std::make_shared<const sql::Auth>(QLR_TRY(decode_auth(r)));
  s.session = QLR_TRY(take_optional_value(r));
  return s;
}

// The branches are pairs without a count: condition, body, condition, body, then the end mark. The
// closing value comes after the mark behind its own tag, so it cannot be taken for another
// condition.
EncodeResult<void> put_ifelse(Encoder& e, const sql::IfelseStatement& s) {
  for (const auto& [cond, body] : s.exprs) {
    QLR_TRY_VOID(encode_value(e, cond));
    QLR_TRY_VOID(encode_value(e, body));
  }
  e.seq_end();
  return put_optional_value(e, s.close);
}

DecodeResult<sql::IfelseStatement> take_ifelse(Reader& r) {
  sql::IfelseStatement s;
  while (!QLR_TRY(r.at_seq_end())) {
    // Read in a statement of its own because C++ leaves the order of function arguments open. With
    // both reads inside emplace_back, the body could be taken from the condition's bytes.
    Value cond = QLR_TRY(decode_value(r));
    s.exprs.emplace_back(std::move(cond), QLR_TRY(decode_value(r)));
  }
  s.close = QLR_TRY(take_optional_value(r));
  return s;
}

// A REMOVE record in its sequence form: the name, then the base, table or
// version it has, IF EXISTS and EXPUNGE where it has one.
template <class T>
EncodeResult<void> put_remove_record(Encoder& e, const T& st) {
  // On a member access, decltype gives the member's declared type, without the const of st, so the
  // comparison with sql::Idiom holds even though st is a const reference.
  if constexpr (std::is_same_v<decltype(st.name), sql::Idiom>) {
    QLR_TRY_VOID(encode_idiom(e, st.name));  // REMOVE FIELD names a path
  } else {
    QLR_TRY_VOID(e.str(st.name));
  }
  // The fields are found by name at compile time, and a record without the member writes nothing
  // for it. A new REMOVE record that uses these names is covered on both sides; a member under any
  // other name has to be added to put_remove_record and take_remove_record alike.
  if constexpr (requires { st.base; }) QLR_TRY_VOID(put_base(e, st.base));
  if constexpr (requires { st.what; }) QLR_TRY_VOID(e.str(st.what));
  if constexpr (requires { st.version; }) QLR_TRY_VOID(e.str(st.version));
  e.boolean(st.if_exists);
  if constexpr (requires { st.expunge; }) e.boolean(st.expunge);
  return {};
}

// T cannot be deduced from the reader, so the caller names it. The tests are the same as in
// put_remove_record and in the same order, which makes both functions agree on the fields of a
// given record.
template <class T>
DecodeResult<T> take_remove_record(Reader& r) {
  T st;
  if constexpr (std::is_same_v<decltype(st.name), sql::Idiom>) {
    st.name = QLR_TRY(decode_idiom(r));
  } else {
    st.name = std::string(QLR_TRY(r.str()));
  }
  if constexpr (requires { st.base; }) st.base = QLR_TRY(decode_base(r));
  if constexpr (requires { st.what; }) st.what = std::string(QLR_TRY(r.str()));
  if constexpr (requires { st.version; }) st.version = std::string(QLR_TRY(r.str()));
  st.if_exists = QLR_TRY(r.boolean());
  if constexpr (requires { st.expunge; }) st.expunge = QLR_TRY(r.boolean());
  return st;
}

// The index is the position of the record in the Body variant. That order is therefore part of the
// key form, and moving an alternative would make existing keys read as another record.
EncodeResult<void> put_remove(Encoder& e, const sql::RemoveStatement& s) {
  e.variant(static_cast<uint32_t>(s.body.index()));
  return std::visit([&](const auto& st) { return put_remove_record(e, st); }, s.body);
}

// Turns the run-time index into a type by trying the alternatives in turn. For index 2, the calls
// with I = 0 and I = 1 pass on to the next, and I = 2 reads the third record type.
template <size_t I = 0>
DecodeResult<sql::RemoveStatement> take_remove_variant(Reader& r, uint32_t index) {
  if constexpr (I < std::variant_size_v<sql::RemoveStatement::Body>) {
    if (index != I) return take_remove_variant<I + 1>(r, index);
    using T = std::variant_alternative_t<I, sql::RemoveStatement::Body>;
    sql::RemoveStatement s;
    s.body = QLR_TRY(take_remove_record<T>(r));
    return s;
  } else {
    // Ends the recursion at compile time. take_remove has already checked the index against the
    // size of the same variant, so its calls stop at an alternative before this.
    return fail(DecodeError::msg("unreachable REMOVE variant"));
  }
}

DecodeResult<sql::RemoveStatement> take_remove(Reader& r) {
  const uint32_t index = QLR_TRY(r.variant(std::variant_size_v<sql::RemoveStatement::Body>));
  return take_remove_variant(r, index);
}

// Keeps three states apart: not given, given as false and given as true. Writing a plain boolean
// would merge the first two. Nothing here can fail, hence the void return.
void put_flag(Encoder& e, const std::optional<bool>& b) {
  e.option_tag(b.has_value());
  if (b) e.boolean(*b);
}

DecodeResult<std::optional<bool>> take_flag(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<bool>();
  return std::optional<bool>(QLR_TRY(r.boolean()));
}

// ALTER carries optional changes, so the fields after IF EXISTS have a tag that says whether they
// were given. The change feed and the comment have a second tag inside the first, because being
// given with no value is a case of its own.
EncodeResult<void> put_alter(Encoder& e, const sql::AlterStatement& a) {
  const sql::AlterTableStatement& t = a.table;
  e.variant(static_cast<uint32_t>(a.kind));
  QLR_TRY_VOID(e.str(t.name));
  e.boolean(t.if_exists);
  put_flag(e, t.drop);
  put_flag(e, t.full);
  e.option_tag(t.permissions.has_value());
  if (t.permissions) QLR_TRY_VOID(encode_permissions(e, *t.permissions));
  // Three forms come out of this: not given is one absent tag; given but null is a present tag and
  // an absent one; given with a feed is two present tags, then seconds, nanoseconds and the diff
  // flag.
  e.option_tag(t.changefeed.has_value());
  if (t.changefeed) {
    e.option_tag(*t.changefeed != nullptr);
    if (*t.changefeed) {
      e.u64((*t.changefeed)->expiry.secs());
      e.u32((*t.changefeed)->expiry.nanos());
      e.boolean((*t.changefeed)->store_diff);
    }
  }
  e.option_tag(t.comment.has_value());
  if (t.comment) QLR_TRY_VOID(put_optional_text(e, *t.comment));
  e.option_tag(t.kind.has_value());
  if (t.kind) {
    std::vector<uint8_t> raw;
    // A table type can hold kinds, and a kind can hold a path idiom, so the idiom writer is handed
    // in along with the buffer. The finished bytes are appended raw, in the form that
    // decode_table_type reads.
    auto ok = t.kind->serialize_key(raw, idiom_key_writer);
    if (!ok) return fail(EncodeError{ok.error()});
    e.raw(raw.data(), raw.size());
  }
  return {};
}

DecodeResult<sql::AlterStatement> take_alter(Reader& r) {
  sql::AlterStatement a;
  // One kind of ALTER is accepted, so index 0 passes and any other number is refused.
  a.kind = static_cast<sql::AlterStatement::Kind>(QLR_TRY(r.variant(1)));
  sql::AlterTableStatement& t = a.table;
  t.name = std::string(QLR_TRY(r.str()));
  t.if_exists = QLR_TRY(r.boolean());
  t.drop = QLR_TRY(take_flag(r));
  t.full = QLR_TRY(take_flag(r));
  if (QLR_TRY(r.option_tag())) t.permissions = QLR_TRY(decode_permissions(r));
  if (QLR_TRY(r.option_tag())) {
    if (QLR_TRY(r.option_tag())) {
      const sql::Duration d = QLR_TRY(decode_duration(r));
      t.changefeed = std::make_shared<const sql::ChangeFeed>(sql::ChangeFeed{d, QLR_TRY(r.boolean())});
    } else {
      // Sets the outer optional to a null pointer. Leaving it unset would turn a feed given as
      // null into one that was not given, and encoding the result again would yield different
      // bytes.
      t.changefeed = sql::Box<sql::ChangeFeed>();
    }
  }
  if (QLR_TRY(r.option_tag())) t.comment = QLR_TRY(take_optional_text(r));
  if (QLR_TRY(r.option_tag())) t.kind = QLR_TRY(decode_table_type(r));
  return a;
}

EncodeResult<void> put_optional_base(Encoder& e, const std::optional<sql::Base>& b) {
  e.option_tag(b.has_value());
  if (b) return put_base(e, *b);
  return {};
}

DecodeResult<std::optional<sql::Base>> take_optional_base(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<sql::Base>();
  return std::optional<sql::Base>(QLR_TRY(decode_base(r)));
}

// SHOW and REVOKE have the same fields under two types, so one template writes both. The kind
// index written by put_access is what tells them apart in the key.
template <class T>
EncodeResult<void> put_access_listing(Encoder& e, const T& st) {
  QLR_TRY_VOID(e.str(st.ac));
  QLR_TRY_VOID(put_optional_base(e, st.base));
  QLR_TRY_VOID(put_optional_text(e, st.gr));
  // The condition is held by pointer here, so the tag comes from a null test. The value inside is
  // written bare, and take_access_listing wraps it in a Cond again.
  e.option_tag(st.cond != nullptr);
  if (st.cond) return encode_value(e, st.cond->value);
  return {};
}

template <class T>
DecodeResult<T> take_access_listing(Reader& r) {
  T st;
  st.ac = std::string(QLR_TRY(r.str()));
  st.base = QLR_TRY(take_optional_base(r));
  st.gr = QLR_TRY(take_optional_text(r));
  if (QLR_TRY(r.option_tag())) st.cond = std::make_shared<const sql::Cond>(sql::Cond{QLR_TRY(decode_value(r))});
  return st;
}

// The kind index comes first and selects one of four layouts. The base is optional in all of them,
// but a GRANT subject is a union with its own index and no option tag, so it has to be present.
EncodeResult<void> put_access(Encoder& e, const sql::AccessStatement& a) {
  using K = sql::AccessStatement::Kind;
  e.variant(static_cast<uint32_t>(a.kind));
  switch (a.kind) {
    case K::Grant: {
      QLR_TRY_VOID(e.str(a.grant.ac));
      QLR_TRY_VOID(put_optional_base(e, a.grant.base));
      const sql::Subject& s = a.grant.subject;
      e.variant(static_cast<uint32_t>(s.kind));
      // A user is one text and ends the statement. A record goes on with a text and then its id in
      // the id key form, so the index written just above is needed to know which of the two
      // follows.
      if (s.kind == sql::Subject::Kind::User) return e.str(s.user);
      QLR_TRY_VOID(e.str(s.record.tb));
      return encode_id(e, s.record.id);
    }
    case K::Show: return put_access_listing(e, a.show);
    case K::Revoke: return put_access_listing(e, a.revoke);
    case K::Purge:
      QLR_TRY_VOID(e.str(a.purge.ac));
      QLR_TRY_VOID(put_optional_base(e, a.purge.base));
      e.boolean(a.purge.expired);
      e.boolean(a.purge.revoked);
      // The grace period is split into u64 seconds and u32 nanoseconds, the pair that take_access
      // gets back through decode_duration.
      e.u64(a.purge.grace.secs());
      e.u32(a.purge.grace.nanos());
      return {};
  }
  return {};
}

DecodeResult<sql::AccessStatement> take_access(Reader& r) {
  using K = sql::AccessStatement::Kind;
  sql::AccessStatement a;
  // After this check the kind is one of the four cases below, so a damaged index ends here as an
  // error and not as an empty statement.
  a.kind = static_cast<K>(QLR_TRY(r.variant(4)));
  switch (a.kind) {
    case K::Grant: {
      a.grant.ac = std::string(QLR_TRY(r.str()));
      a.grant.base = QLR_TRY(take_optional_base(r));
      sql::Subject& s = a.grant.subject;
      s.kind = static_cast<sql::Subject::Kind>(QLR_TRY(r.variant(2)));
      if (s.kind == sql::Subject::Kind::User) {
        s.user = std::string(QLR_TRY(r.str()));
      } else {
        s.record.tb = std::string(QLR_TRY(r.str()));
        s.record.id = QLR_TRY(decode_id(r));
      }
      break;
    }
    case K::Show: a.show = QLR_TRY(take_access_listing<sql::AccessStatementShow>(r)); break;
    case K::Revoke: a.revoke = QLR_TRY(take_access_listing<sql::AccessStatementRevoke>(r)); break;
    case K::Purge: {
      a.purge.ac = std::string(QLR_TRY(r.str()));
      a.purge.base = QLR_TRY(take_optional_base(r));
      a.purge.expired = QLR_TRY(r.boolean());
      a.purge.revoked = QLR_TRY(r.boolean());
      const sql::Duration d = QLR_TRY(decode_duration(r));
      a.purge.grace = d;
      break;
    }
  }
  return a;
}

// One body serves NAMESPACE and DATABASE: the change feed part is compiled in for a type that has
// that member. The numeric id is optional and comes before the name, so it has to be tagged even
// when missing.
template <class T>
EncodeResult<void> put_ns_db(Encoder& e, const T& st) {
  e.option_tag(st.id.has_value());
  if (st.id) e.u32(*st.id);
  QLR_TRY_VOID(e.str(st.name));
  QLR_TRY_VOID(put_optional_text(e, st.comment));
  if constexpr (requires { st.changefeed; }) {
    e.option_tag(st.changefeed.has_value());
    if (st.changefeed) {
      e.u64(st.changefeed->expiry.secs());
      e.u32(st.changefeed->expiry.nanos());
      e.boolean(st.changefeed->store_diff);
    }
  }
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  return {};
}

// Reads into a plain T, then moves it into a shared const box, the form in which the DEFINE
// variant holds its records. T is named by take_define, which has already taken the index.
template <class T>
DecodeResult<sql::DefineStatement> take_ns_db(Reader& r) {
  T st;
  if (QLR_TRY(r.option_tag())) st.id = QLR_TRY(r.u32());
  st.name = std::string(QLR_TRY(r.str()));
  st.comment = QLR_TRY(take_optional_text(r));
  if constexpr (requires { st.changefeed; }) {
    if (QLR_TRY(r.option_tag())) {
      const sql::Duration d = QLR_TRY(decode_duration(r));
      // The duration is read on the line before, so the flag is the next thing in the key. This
      // feed is stored by value with a single tag, unlike the one in ALTER, which has two.
      st.changefeed = sql::ChangeFeed{d, QLR_TRY(r.boolean())};
    }
  }
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  return sql::DefineStatement(std::make_shared<const T>(std::move(st)));
}

// DEFINE NAMESPACE, DATABASE, PARAM and MODEL; define_keys.cpp writes the
// other kinds.
EncodeResult<void> put_define(Encoder& e, const sql::DefineStatement& d) {
  // Tests for the four kinds written here, and each branch writes the variant index before its
  // fields. The index is the position in Body, which take_define uses to choose a reader.
  if (const auto* n = std::get_if<sql::Box<sql::DefineNamespaceStatement>>(&d.body)) {
    e.variant(static_cast<uint32_t>(d.body.index()));
    return put_ns_db(e, **n);
  }
  if (const auto* b = std::get_if<sql::Box<sql::DefineDatabaseStatement>>(&d.body)) {
    e.variant(static_cast<uint32_t>(d.body.index()));
    return put_ns_db(e, **b);
  }
  if (const auto* p = std::get_if<sql::Box<sql::DefineParamStatement>>(&d.body)) {
    const sql::DefineParamStatement& st = **p;
    e.variant(static_cast<uint32_t>(d.body.index()));
    QLR_TRY_VOID(e.str(st.name));
    QLR_TRY_VOID(encode_value(e, st.value));
    QLR_TRY_VOID(put_optional_text(e, st.comment));
    QLR_TRY_VOID(encode_permission(e, st.permissions));
    e.boolean(st.if_not_exists);
    e.boolean(st.overwrite);
    return {};
  }
  if (const auto* m = std::get_if<sql::Box<sql::DefineModelStatement>>(&d.body)) {
    const sql::DefineModelStatement& st = **m;
    e.variant(static_cast<uint32_t>(d.body.index()));
    // Three texts follow one another with nothing between them but their own encoding. The hash
    // goes first; reading the name first would succeed and put the values in the wrong members.
    QLR_TRY_VOID(e.str(st.hash));
    QLR_TRY_VOID(e.str(st.name));
    QLR_TRY_VOID(e.str(st.version));
    QLR_TRY_VOID(put_optional_text(e, st.comment));
    QLR_TRY_VOID(encode_permission(e, st.permissions));
    e.boolean(st.if_not_exists);
    e.boolean(st.overwrite);
    return {};
  }
  // No index has been written when this is reached, so the call receives the whole statement.
  // Reading is not symmetrical: take_define consumes the index first and passes it to
  // decode_define_record.
  return encode_define_record(e, d);
}

DecodeResult<sql::DefineStatement> take_define(Reader& r) {
  // The bound comes from the variant, but the comparisons below use DefineKind. Its values must
  // therefore match the order of the Body alternatives, or a record would be read with the fields
  // of another kind.
  const uint32_t index = QLR_TRY(r.variant(std::variant_size_v<sql::DefineStatement::Body>));
  if (index == static_cast<uint32_t>(sql::DefineKind::Namespace)) return take_ns_db<sql::DefineNamespaceStatement>(r);
  if (index == static_cast<uint32_t>(sql::DefineKind::Database)) return take_ns_db<sql::DefineDatabaseStatement>(r);
  if (index == static_cast<uint32_t>(sql::DefineKind::Param)) {
    sql::DefineParamStatement st;
    st.name = std::string(QLR_TRY(r.str()));
    st.value = QLR_TRY(decode_value(r));
    st.comment = QLR_TRY(take_optional_text(r));
    st.permissions = QLR_TRY(decode_permission(r));
    st.if_not_exists = QLR_TRY(r.boolean());
    st.overwrite = QLR_TRY(r.boolean());
    return sql::DefineStatement(std::make_shared<const sql::DefineParamStatement>(std::move(st)));
  }
  if (index == static_cast<uint32_t>(sql::DefineKind::Model)) {
    sql::DefineModelStatement st;
    st.hash = std::string(QLR_TRY(r.str()));
    st.name = std::string(QLR_TRY(r.str()));
    st.version = std::string(QLR_TRY(r.str()));
    st.comment = QLR_TRY(take_optional_text(r));
    st.permissions = QLR_TRY(decode_permission(r));
    st.if_not_exists = QLR_TRY(r.boolean());
    st.overwrite = QLR_TRY(r.boolean());
    return sql::DefineStatement(std::make_shared<const sql::DefineModelStatement>(std::move(st)));
  }
  // The index is passed as an argument because the reader has moved past it and cannot supply it
  // again.
  return decode_define_record(r, index);
}

}  // namespace syntax_keys_impl

using namespace syntax_keys_impl;

// Of the six output kinds, Fields alone has a payload, the same field list form that LIVE uses.
EncodeResult<void> encode_output(Encoder& e, const sql::Output& o) {
  e.variant(static_cast<uint32_t>(o.kind));
  if (o.kind != sql::Output::Kind::Fields) return {};
  return encode_fields(e, o.fields);
}

DecodeResult<sql::Output> decode_output(Reader& r) {
  sql::Output o;
  o.kind = static_cast<sql::Output::Kind>(QLR_TRY(r.variant(6)));
  if (o.kind != sql::Output::Kind::Fields) return o;
  o.fields = QLR_TRY(decode_fields(r));
  return o;
}

// The two f32 numbers follow for Bm alone. decode_scoring expects them for index 0 and takes 1 as
// the form without numbers, so Bm has to stay the first enumerator.
void encode_scoring(Encoder& e, const sql::Scoring& s) {
  e.variant(static_cast<uint32_t>(s.kind));
  if (s.kind == sql::Scoring::Kind::Bm) {
    e.f32(s.k1);
    e.f32(s.b);
  }
}

DecodeResult<sql::Scoring> decode_scoring(Reader& r) {
  if (QLR_TRY(r.variant(2)) == 1) return sql::Scoring::vs();
  // Taken in its own statement so that it is read before the second number; as two arguments of
  // one call, the reads could happen in either order.
  const float k1 = QLR_TRY(r.f32());
  return sql::Scoring::bm25(k1, QLR_TRY(r.f32()));
}

void encode_language(Encoder& e, sql::Language l) { e.variant(static_cast<uint32_t>(l)); }

DecodeResult<sql::Language> decode_language(Reader& r) {
  // Turkish must be the last language in the enum, since the bound is derived from it. Anything
  // beyond is refused before the cast.
  return static_cast<sql::Language>(QLR_TRY(r.variant(static_cast<uint32_t>(sql::Language::Turkish) + 1)));
}

// The tag and the payload are separate functions so that a caller which stores or knows the kind
// in another way can use the payload alone. Such a caller has to hand the same kind to
// decode_statement_payload.
EncodeResult<void> encode_statement(Encoder& e, const sql::Statement& s) {
  e.variant(static_cast<uint32_t>(s.kind()));
  return encode_statement_payload(e, s);
}

EncodeResult<void> encode_statement_payload(Encoder& e, const sql::Statement& s) {
  using K = sql::StatementKind;
  switch (s.kind()) {
    case K::Value: return encode_value(e, *s.value());
    // These statements have no fields; the kind index in front is their whole key form, and the
    // reader builds them from it without taking a byte.
    case K::Begin:
    case K::Break:
    case K::Continue:
    case K::Cancel:
    case K::Commit: return {};
    // A sleep of 1.5 seconds becomes the u64 1 followed by the u32 500000000. decode_duration
    // reads the two parts back in that order.
    case K::Sleep: {
      const auto& d = s.get<sql::SleepStatement>()->duration;
      e.u64(d.secs());
      e.u32(d.nanos());
      return {};
    }
    case K::Throw: return encode_value(e, s.get<sql::ThrowStatement>()->error);
    case K::Kill: return encode_value(e, s.get<sql::KillStatement>()->id);
    case K::Use: {
      const auto* u = s.get<sql::UseStatement>();
      QLR_TRY_VOID(put_optional_text(e, u->ns));
      return put_optional_text(e, u->db);
    }
    case K::Option: {
      const auto* o = s.get<sql::OptionStatement>();
      QLR_TRY_VOID(e.str(o->name));
      e.boolean(o->what);
      return {};
    }
    case K::Set: {
      const auto* st = s.get<sql::SetStatement>();
      QLR_TRY_VOID(e.str(st->name));
      QLR_TRY_VOID(encode_value(e, st->what));
      // The declared kind of the variable is optional and comes last, so a SET without one ends
      // with the absent tag.
      e.option_tag(st->kind.has_value());
      if (!st->kind) return {};
      return encode_kind(e, *st->kind);
    }
    case K::Output: {
      const auto* o = s.get<sql::OutputStatement>();
      QLR_TRY_VOID(encode_value(e, o->what));
      return put_fetchs(e, o->fetch);
    }
    case K::Ifelse: return put_ifelse(e, *s.get<sql::IfelseStatement>());
    case K::Analyze: {
      const auto* a = s.get<sql::AnalyzeStatement>();
      // ANALYZE is a union with a single form, so it writes a second index, 0, after the
      // statement's own. Dropping it would make the reader take the first four bytes of the table
      // text for an index.
      e.variant(0);
      QLR_TRY_VOID(e.str(a->table));
      return e.str(a->index);
    }
    case K::Rebuild: {
      const auto& x = s.get<sql::RebuildStatement>()->index;
      e.variant(0);
      QLR_TRY_VOID(e.str(x.name));
      QLR_TRY_VOID(e.str(x.what));
      e.boolean(x.if_exists);
      return {};
    }
    case K::Show: return put_show(e, *s.get<sql::ShowStatement>());
    case K::Info: return put_info(e, *s.get<sql::InfoStatement>());
    case K::Live: return put_live(e, *s.get<sql::LiveStatement>());
    case K::Remove: return put_remove(e, *s.get<sql::RemoveStatement>());
    case K::Alter: return put_alter(e, *s.get<sql::AlterStatement>());
    case K::Access: return put_access(e, *s.get<sql::AccessStatement>());
    case K::Define: return put_define(e, *s.get<sql::DefineStatement>());
    // The whole statement is passed on, so the other encoder can look at the kind itself. The kind
    // index is not its concern when the call comes from encode_statement, which has just written
    // it.
    case K::Select:
    case K::Create:
    case K::Update:
    case K::Upsert:
    case K::Delete:
    case K::Insert:
    case K::Relate:
    case K::Foreach: return encode_data_statement(e, s);
  }
  // Reached by a kind without a case above. It gives an error that names the statement, so an
  // unhandled kind cannot pass as one with an empty payload.
  return fail(EncodeError{"the key form of " + std::string(sql::statement_name(s.kind())) +
                          " statements is not yet supported"});
}

DecodeResult<sql::Statement> decode_statement(Reader& r) {
  // Checked against the number of statement kinds, which makes the cast valid. Whether the kind
  // has a reader is decided afterwards, in the switch.
  const auto k = static_cast<sql::StatementKind>(QLR_TRY(r.variant(sql::kStatementKindCount)));
  return decode_statement_payload(r, k);
}

// Expects the reader just past the kind index and takes exactly what encode_statement_payload
// wrote for k. Bytes left over are not looked at here, since a statement can stand inside a larger
// key.
DecodeResult<sql::Statement> decode_statement_payload(Reader& r, sql::StatementKind k) {
  using K = sql::StatementKind;
  switch (k) {
    case K::Value: return sql::Statement(QLR_TRY(decode_value(r)));
    case K::Begin: return sql::Statement(sql::boxed<sql::BeginStatement>());
    case K::Break: return sql::Statement(sql::boxed<sql::BreakStatement>());
    case K::Continue: return sql::Statement(sql::boxed<sql::ContinueStatement>());
    case K::Cancel: return sql::Statement(sql::boxed<sql::CancelStatement>());
    case K::Commit: return sql::Statement(sql::boxed<sql::CommitStatement>());
    case K::Sleep: {
      const sql::Duration d = QLR_TRY(decode_duration(r));
      return sql::Statement(sql::boxed<sql::SleepStatement>(sql::SleepStatement{d}));
    }
    case K::Throw:
      return sql::Statement(sql::boxed<sql::ThrowStatement>(sql::ThrowStatement{QLR_TRY(decode_value(r))}));
    case K::Kill: return sql::Statement(sql::boxed<sql::KillStatement>(sql::KillStatement{QLR_TRY(decode_value(r))}));
    case K::Use: {
      sql::UseStatement u;
      // Namespace before database, each with its own tag, so USE with a database alone reads an
      // absent tag and then the text.
      u.ns = QLR_TRY(take_optional_text(r));
      u.db = QLR_TRY(take_optional_text(r));
      return sql::Statement(sql::boxed<sql::UseStatement>(std::move(u)));
    }
    case K::Option: {
      sql::OptionStatement o;
      o.name = std::string(QLR_TRY(r.str()));
      o.what = QLR_TRY(r.boolean());
      return sql::Statement(sql::boxed<sql::OptionStatement>(std::move(o)));
    }
    case K::Set: {
      sql::SetStatement st;
      st.name = std::string(QLR_TRY(r.str()));
      st.what = QLR_TRY(decode_value(r));
      if (QLR_TRY(r.option_tag())) st.kind = QLR_TRY(decode_kind(r));
      return sql::Statement(sql::boxed<sql::SetStatement>(std::move(st)));
    }
    case K::Output: {
      sql::OutputStatement o;
      o.what = QLR_TRY(decode_value(r));
      o.fetch = QLR_TRY(take_fetchs(r));
      return sql::Statement(sql::boxed<sql::OutputStatement>(std::move(o)));
    }
    case K::Ifelse: return sql::Statement(sql::boxed<sql::IfelseStatement>(QLR_TRY(take_ifelse(r))));
    case K::Analyze: {
      // Accepts the index 0 and drops it. The call is still needed, both to refuse another form
      // and to move the reader to the table text.
      QLR_TRY_VOID(r.variant(1));
      sql::AnalyzeStatement a;
      a.table = std::string(QLR_TRY(r.str()));
      a.index = std::string(QLR_TRY(r.str()));
      return sql::Statement(sql::boxed<sql::AnalyzeStatement>(std::move(a)));
    }
    case K::Rebuild: {
      QLR_TRY_VOID(r.variant(1));
      sql::RebuildStatement x;
      // The name comes before the table and the flag last, in step with the REBUILD case of
      // encode_statement_payload.
      x.index.name = std::string(QLR_TRY(r.str()));
      x.index.what = std::string(QLR_TRY(r.str()));
      x.index.if_exists = QLR_TRY(r.boolean());
      return sql::Statement(sql::boxed<sql::RebuildStatement>(std::move(x)));
    }
    case K::Show: return sql::Statement(sql::boxed<sql::ShowStatement>(QLR_TRY(take_show(r))));
    case K::Info: return sql::Statement(sql::boxed<sql::InfoStatement>(QLR_TRY(take_info(r))));
    case K::Live: return sql::Statement(sql::boxed<sql::LiveStatement>(QLR_TRY(take_live(r))));
    case K::Remove: return sql::Statement(sql::boxed<sql::RemoveStatement>(QLR_TRY(take_remove(r))));
    case K::Alter: return sql::Statement(sql::boxed<sql::AlterStatement>(QLR_TRY(take_alter(r))));
    case K::Access: return sql::Statement(sql::boxed<sql::AccessStatement>(QLR_TRY(take_access(r))));
    case K::Define: return sql::Statement(sql::boxed<sql::DefineStatement>(QLR_TRY(take_define(r))));
    case K::Select:
    case K::Create:
    case K::Update:
    case K::Upsert:
    case K::Delete:
    case K::Insert:
    case K::Relate:
    // The kind is handed over because its index has already been consumed, and the payload alone
    // does not say which statement it belongs to.
    case K::Foreach: return decode_data_statement(r, k);
  }
  return fail(DecodeError::msg("the key form of " + std::string(sql::statement_name(k)) +
                               " statements is not yet supported"));
}

}  // namespace qlr::engine::key
