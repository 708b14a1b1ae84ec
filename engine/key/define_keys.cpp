/*
 * Turns DEFINE statements and the parts they share (levels, auth, API settings, index kinds,
 * filters) into key bytes and back. encode_define_record writes the kind's index and hands the
 * record to one dk_ writer; decode_define_record gets that index from its caller and picks the
 * matching dk_take_ reader. Nothing in the bytes names a field, so a writer and its reader must
 * visit the fields in the same order and with the same widths. Optional parts follow a tag byte,
 * lists end with a terminator, and enum values are four-byte indexes.
 */
#include "engine/key/define_keys.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/key/clause_keys.h"
#include "engine/key/syntax_key_read.h"
#include "engine/key/syntax_keys.h"
#include "engine/key/value_key.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/level.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/syntax/resource.h"
#include "engine/sql/syntax/role.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/text/render_method.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::key {

using sql::Value;

// Named (not anonymous) so that no helper here meets a namesake of another
// file of this layer in a unity batch.
namespace define_keys_impl {

// Each count is the exclusive upper bound that Reader::variant checks before an index is cast to
// its enum. kLevelCount admits 0 to 4, one for each of the five levels encode_level handles, and 5
// is an error. If an enum gains a member, its count must grow too, or the reader refuses what the
// writer produces.
constexpr uint32_t kLevelCount = 5;
constexpr uint32_t kMethodCount = 6;
constexpr uint32_t kSelectionCount = 4;
constexpr uint32_t kIndexKindCount = 6;
constexpr uint32_t kVectorTypeCount = 5;
constexpr uint32_t kTokenizerCount = 4;
constexpr uint32_t kFilterCount = 7;
constexpr uint32_t kStrategyCount = 5;

// A list: each element guarded against a first byte that reads as the end.
template <class T, class F>
EncodeResult<void> dk_list(Encoder& e, const std::vector<T>& items, F&& put) {
  // The start is taken anew for each element, since end_element looks at the first byte of that
  // element alone. An empty list is just the terminator 01. An element that fails or is refused
  // stops the list before seq_end and leaves partial bytes in the output.
  for (const auto& item : items) {
    const size_t start = e.begin_element();
    QLR_TRY_VOID(put(item));
    QLR_TRY_VOID(e.end_element(start));
  }
  e.seq_end();
  return {};
}

// The terminator test comes before each element, so an empty list reads none. take gets the same
// Reader and must consume exactly one element; a byte too many or too few shifts all that follows.
template <class T, class F>
DecodeResult<std::vector<T>> dk_take_list(Reader& r, F&& take) {
  std::vector<T> out;
  while (!QLR_TRY(r.at_seq_end())) out.push_back(QLR_TRY(take(r)));
  return out;
}

// Bridges the serialize_key methods, which fill a buffer and report errors as plain text, to the
// Encoder. The buffer is copied only on success, so a failed part adds nothing to the key.
EncodeResult<void> dk_raw(Encoder& e, const Result<void, std::string>& ok, const Bytes& raw) {
  if (!ok) return fail(EncodeError{ok.error()});
  e.raw(raw.data(), raw.size());
  return {};
}

EncodeResult<void> dk_text(Encoder& e, const std::string& t) { return e.str(t); }
DecodeResult<std::string> dk_take_text(Reader& r) { return std::string(QLR_TRY(r.str())); }

// An absent text is 00 and a present empty one is 01 00, so the two stay distinct and absent sorts
// first.
EncodeResult<void> dk_optional_text(Encoder& e, const std::optional<std::string>& t) {
  e.option_tag(t.has_value());
  if (t) return e.str(*t);
  return {};
}

// The tag is read strictly: a byte above 1 is an error, not a present value.
DecodeResult<std::optional<std::string>> dk_take_optional_text(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<std::string>();
  return std::optional<std::string>(std::string(QLR_TRY(r.str())));
}

EncodeResult<void> dk_optional_value(Encoder& e, const std::optional<Value>& v) {
  e.option_tag(v.has_value());
  if (v) return encode_value(e, *v);
  return {};
}

DecodeResult<std::optional<Value>> dk_take_optional_value(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<Value>();
  return std::optional<Value>(QLR_TRY(decode_value(r)));
}

// Twelve bytes whatever the value, with seconds ahead of nanoseconds so that the larger unit
// decides the order. No step here can fail, which is why callers have no result to check.
void dk_duration(Encoder& e, const sql::Duration& d) {
  e.u64(d.secs());
  e.u32(d.nanos());
}

DecodeResult<sql::Duration> dk_take_duration(Reader& r) { return decode_duration(r); }

void dk_optional_duration(Encoder& e, const std::optional<sql::Duration>& d) {
  e.option_tag(d.has_value());
  if (d) dk_duration(e, *d);
}

DecodeResult<std::optional<sql::Duration>> dk_take_optional_duration(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<sql::Duration>();
  return std::optional<sql::Duration>(QLR_TRY(dk_take_duration(r)));
}

// A member that is an idiom, a block or a projection has the key form of the
// value (or RETURN clause) holding it, less that holder's four index bytes.
EncodeResult<void> dk_unwrapped(Encoder& e, Result<void, EncodeError> (*write)(Encoder&, const void*), const void* x) {
  // The holder is written to a scratch buffer first because its index has to be cut off the front.
  // write must have produced at least those four bytes, since the size is unsigned and four is
  // subtracted from it. Of ten bytes in tmp, six reach the key.
  Bytes tmp;
  Encoder t(tmp);
  QLR_TRY_VOID(write(t, x));
  e.raw(tmp.data() + 4, tmp.size() - 4);
  return {};
}

// Undoes dk_unwrapped: puts the holder's index back in front of the unread input so that the
// holder's own reader can be used. The member's length is unknown beforehand, hence the copy of
// all remaining bytes. The Reader passed to read is a view of tmp, which is gone on return, so T
// must own its data.
template <class T, class F>
DecodeResult<T> dk_take_wrapped(Reader& r, uint32_t holder_index, F&& read) {
  Bytes tmp;
  Encoder t(tmp);
  t.variant(holder_index);
  const std::string_view rest = r.rest();
  tmp.insert(tmp.end(), rest.begin(), rest.end());
  Reader in(tmp);
  // With 20 bytes unread, tmp holds 24; if read leaves 12 in its own reader, 24 - 4 - 12 = 8 bytes
  // are then skipped in the key. The skip happens also when read failed, and got carries the error
  // on.
  auto got = read(in);
  // What the holder's reader took, past the index, is taken from the key.
  (void)r.raw(tmp.size() - 4 - in.remaining());
  return got;
}

EncodeResult<void> dk_idiom(Encoder& e, const sql::Idiom& i) {
  // dk_unwrapped receives only an address, so the Value must be a local that lives through the
  // call. The lambda captures nothing, which lets it convert to a plain function pointer, and
  // casts the address back to the type passed here.
  const Value v(i);
  return dk_unwrapped(
      e, [](Encoder& t, const void* x) { return encode_value(t, *static_cast<const Value*>(x)); }, &v);
}

DecodeResult<sql::Idiom> dk_take_idiom(Reader& r) {
  return dk_take_wrapped<sql::Idiom>(r, static_cast<uint32_t>(sql::ValueKind::Idiom),
                                     [](Reader& in) -> DecodeResult<sql::Idiom> {
                                       // The index put in front is that of an idiom, so the
                                       // decoded value holds one and as_idiom fits it.
                                       Value v = QLR_TRY(decode_value(in));
                                       return v.as_idiom();
                                     });
}

EncodeResult<void> dk_block(Encoder& e, const sql::Block& b) {
  const Value v(b);
  return dk_unwrapped(
      e, [](Encoder& t, const void* x) { return encode_value(t, *static_cast<const Value*>(x)); }, &v);
}

DecodeResult<sql::Block> dk_take_block(Reader& r) {
  return dk_take_wrapped<sql::Block>(r, static_cast<uint32_t>(sql::ValueKind::Block),
                                     [](Reader& in) -> DecodeResult<sql::Block> {
                                       Value v = QLR_TRY(decode_value(in));
                                       return v.as_block();
                                     });
}

constexpr uint32_t kOutputFieldsIndex = static_cast<uint32_t>(sql::Output::Kind::Fields);

EncodeResult<void> dk_fields(Encoder& e, const sql::Fields& f) {
  // Projections borrow the RETURN clause's form instead of a Value's: an Output of kind Fields is
  // built only to be encoded and stripped of its index, and dk_take_fields puts kOutputFieldsIndex
  // back.
  sql::Output o;
  o.kind = sql::Output::Kind::Fields;
  o.fields = f;
  return dk_unwrapped(
      e, [](Encoder& t, const void* x) { return encode_output(t, *static_cast<const sql::Output*>(x)); }, &o);
}

DecodeResult<sql::Fields> dk_take_fields(Reader& r) {
  return dk_take_wrapped<sql::Fields>(r, kOutputFieldsIndex, [](Reader& in) -> DecodeResult<sql::Fields> {
    sql::Output o = QLR_TRY(decode_output(in));
    return o.fields;
  });
}

EncodeResult<void> dk_kind(Encoder& e, const sql::Kind& k) { return encode_kind(e, k); }

EncodeResult<void> dk_optional_kind(Encoder& e, const std::optional<sql::Kind>& k) {
  e.option_tag(k.has_value());
  if (k) return dk_kind(e, *k);
  return {};
}

DecodeResult<std::optional<sql::Kind>> dk_take_optional_kind(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<sql::Kind>();
  return std::optional<sql::Kind>(QLR_TRY(decode_kind(r)));
}

EncodeResult<void> dk_base(Encoder& e, const sql::Base& b) {
  Bytes raw;
  auto ok = b.serialize_key(raw);
  return dk_raw(e, ok, raw);
}

// Handed to serialize_key as a callback by dk_access, for the values inside an access type. It
// appends straight to the buffer it is given, and the error shrinks to its message, which dk_raw
// wraps into an EncodeError again.
sql::KeyResult dk_value_key(const Value& v, std::vector<uint8_t>& out) {
  Encoder e(out);
  auto ok = encode_value(e, v);
  if (!ok) return fail(ok.error().message);
  return {};
}

// ---------------------------------------------------------------- clause records

EncodeResult<void> dk_view(Encoder& e, const sql::View& v) {
  // The four parts have no separators, so the order projection, tables, condition, groups is the
  // format. An absent group is 00, an empty one 01 01 (tag, then terminator).
  QLR_TRY_VOID(dk_fields(e, v.expr));
  QLR_TRY_VOID(dk_list(e, v.what, [&](const std::string& t) { return e.str(t); }));
  QLR_TRY_VOID(dk_optional_value(e, v.cond));
  e.option_tag(v.group.has_value());
  if (v.group) QLR_TRY_VOID(dk_list(e, *v.group, [&](const sql::Idiom& i) { return dk_idiom(e, i); }));
  return {};
}

DecodeResult<sql::View> dk_take_view(Reader& r) {
  sql::View v;
  v.expr = QLR_TRY(dk_take_fields(r));
  v.what = QLR_TRY(dk_take_list<std::string>(r, dk_take_text));
  v.cond = QLR_TRY(dk_take_optional_value(r));
  if (QLR_TRY(r.option_tag())) v.group = QLR_TRY(dk_take_list<sql::Idiom>(r, dk_take_idiom));
  return v;
}

void dk_change_feed(Encoder& e, const std::optional<sql::ChangeFeed>& cf) {
  e.option_tag(cf.has_value());
  // Absent is the single tag byte; present adds twelve bytes of duration and one for store_diff,
  // 14 in total with the tag.
  if (!cf) return;
  dk_duration(e, cf->expiry);
  e.boolean(cf->store_diff);
}

DecodeResult<std::optional<sql::ChangeFeed>> dk_take_change_feed(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<sql::ChangeFeed>();
  sql::ChangeFeed cf;
  cf.expiry = QLR_TRY(dk_take_duration(r));
  cf.store_diff = QLR_TRY(r.boolean());
  return std::optional<sql::ChangeFeed>(cf);
}

EncodeResult<void> dk_reference(Encoder& e, const std::optional<sql::Reference>& ref) {
  e.option_tag(ref.has_value());
  if (!ref) return {};
  e.variant(static_cast<uint32_t>(ref->on_delete.kind));
  // Only the Custom strategy has a payload; for the others the index ends the record, and the
  // reader makes the same test before expecting a value.
  if (ref->on_delete.kind == sql::ReferenceDeleteStrategy::Kind::Custom) return encode_value(e, ref->on_delete.custom);
  return {};
}

DecodeResult<std::optional<sql::Reference>> dk_take_reference(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<sql::Reference>();
  sql::Reference ref;
  ref.on_delete.kind = static_cast<sql::ReferenceDeleteStrategy::Kind>(QLR_TRY(r.variant(kStrategyCount)));
  if (ref.on_delete.kind == sql::ReferenceDeleteStrategy::Kind::Custom) ref.on_delete.custom = QLR_TRY(decode_value(r));
  return std::optional<sql::Reference>(std::move(ref));
}

// ---------------------------------------------------------------- configuration

EncodeResult<void> dk_graphql(Encoder& e, const sql::GraphQLConfig& g) {
  e.variant(static_cast<uint32_t>(g.tables.kind));
  // A list is written only for Include and Exclude; for the other kinds not even a terminator
  // follows. The reader must branch on the same two kinds, or it would take the next index for
  // list bytes.
  if (g.tables.kind == sql::TablesConfig::Kind::Include || g.tables.kind == sql::TablesConfig::Kind::Exclude)
    QLR_TRY_VOID(dk_list(e, g.tables.tables, [&](const sql::TableConfig& t) { return e.str(t.name); }));
  e.variant(static_cast<uint32_t>(g.functions.kind));
  if (g.functions.kind == sql::FunctionsConfig::Kind::Include || g.functions.kind == sql::FunctionsConfig::Kind::Exclude)
    QLR_TRY_VOID(dk_list(e, g.functions.functions, [&](const std::string& f) { return e.str(f); }));
  return {};
}

DecodeResult<sql::GraphQLConfig> dk_take_graphql(Reader& r) {
  sql::GraphQLConfig g;
  g.tables.kind = static_cast<sql::TablesConfig::Kind>(QLR_TRY(r.variant(kSelectionCount)));
  if (g.tables.kind == sql::TablesConfig::Kind::Include || g.tables.kind == sql::TablesConfig::Kind::Exclude) {
    // The names are read as plain texts and then wrapped, as the key holds nothing of a
    // TableConfig but its name.
    for (auto& name : QLR_TRY(dk_take_list<std::string>(r, dk_take_text)))
      g.tables.tables.push_back(sql::TableConfig{std::move(name)});
  }
  g.functions.kind = static_cast<sql::FunctionsConfig::Kind>(QLR_TRY(r.variant(kSelectionCount)));
  if (g.functions.kind == sql::FunctionsConfig::Kind::Include || g.functions.kind == sql::FunctionsConfig::Kind::Exclude)
    g.functions.functions = QLR_TRY(dk_take_list<std::string>(r, dk_take_text));
  return g;
}

EncodeResult<void> dk_optional_api_config(Encoder& e, const std::optional<sql::ApiConfig>& c) {
  e.option_tag(c.has_value());
  if (c) return encode_api_config(e, *c);
  return {};
}

DecodeResult<std::optional<sql::ApiConfig>> dk_take_optional_api_config(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<sql::ApiConfig>();
  return std::optional<sql::ApiConfig>(QLR_TRY(decode_api_config(r)));
}

// ---------------------------------------------------------------- the DEFINE records

EncodeResult<void> dk_function(Encoder& e, const sql::DefineFunctionStatement& st) {
  QLR_TRY_VOID(e.str(st.name));
  // An argument is a name followed by its kind, with only the name's own zero between them. The
  // name supplies the element's first byte, so an empty name (00) passes and one that starts with
  // 01 is refused.
  QLR_TRY_VOID(dk_list(e, st.args, [&](const std::pair<std::string, sql::Kind>& a) -> EncodeResult<void> {
    QLR_TRY_VOID(e.str(a.first));
    return dk_kind(e, a.second);
  }));
  QLR_TRY_VOID(dk_block(e, st.block));
  QLR_TRY_VOID(dk_optional_text(e, st.comment));
  QLR_TRY_VOID(encode_permission(e, st.permissions));
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  QLR_TRY_VOID(dk_optional_kind(e, st.returns));
  return encode_auth_limit(e, st.auth_limit);
}

DecodeResult<sql::DefineFunctionStatement> dk_take_function(Reader& r) {
  sql::DefineFunctionStatement st;
  st.name = QLR_TRY(dk_take_text(r));
  while (!QLR_TRY(r.at_seq_end())) {
    // The name is read in a statement of its own, because C++ does not fix the order in which the
    // arguments of one call are evaluated; inside a single emplace_back the kind could be read
    // first.
    std::string name = QLR_TRY(dk_take_text(r));
    st.args.emplace_back(std::move(name), QLR_TRY(decode_kind(r)));
  }
  st.block = QLR_TRY(dk_take_block(r));
  st.comment = QLR_TRY(dk_take_optional_text(r));
  st.permissions = QLR_TRY(decode_permission(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  st.returns = QLR_TRY(dk_take_optional_kind(r));
  st.auth_limit = QLR_TRY(decode_auth_limit(r));
  return st;
}

EncodeResult<void> dk_analyzer(Encoder& e, const sql::DefineAnalyzerStatement& st) {
  QLR_TRY_VOID(e.str(st.name));
  QLR_TRY_VOID(dk_optional_text(e, st.function));
  // Both lists can be absent or empty, and the key tells these apart: absent is 00, an empty list
  // is 01 01. Their elements start with a four-byte index, whose first byte is 00 for such small
  // values, so the terminator check does not refuse them.
  e.option_tag(st.tokenizers.has_value());
  if (st.tokenizers) {
    QLR_TRY_VOID(dk_list(e, *st.tokenizers, [&](sql::Tokenizer t) -> EncodeResult<void> {
      e.variant(static_cast<uint32_t>(t));
      return {};
    }));
  }
  e.option_tag(st.filters.has_value());
  if (st.filters) QLR_TRY_VOID(dk_list(e, *st.filters, [&](const sql::Filter& f) { return encode_filter(e, f); }));
  QLR_TRY_VOID(dk_optional_text(e, st.comment));
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  return {};
}

DecodeResult<sql::DefineAnalyzerStatement> dk_take_analyzer(Reader& r) {
  sql::DefineAnalyzerStatement st;
  st.name = QLR_TRY(dk_take_text(r));
  st.function = QLR_TRY(dk_take_optional_text(r));
  if (QLR_TRY(r.option_tag()))
    st.tokenizers = QLR_TRY(dk_take_list<sql::Tokenizer>(r, [](Reader& in) -> DecodeResult<sql::Tokenizer> {
      return static_cast<sql::Tokenizer>(QLR_TRY(in.variant(kTokenizerCount)));
    }));
  if (QLR_TRY(r.option_tag())) st.filters = QLR_TRY(dk_take_list<sql::Filter>(r, decode_filter));
  st.comment = QLR_TRY(dk_take_optional_text(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  return st;
}

EncodeResult<void> dk_table(Encoder& e, const sql::DefineTableStatement& st) {
  // The tag is the first byte of the record, so tables without an id sort before those with one,
  // and the latter sort by id before name.
  e.option_tag(st.id.has_value());
  if (st.id) e.u32(*st.id);
  QLR_TRY_VOID(e.str(st.name));
  e.boolean(st.drop);
  e.boolean(st.full);
  e.option_tag(st.view.has_value());
  if (st.view) QLR_TRY_VOID(dk_view(e, *st.view));
  QLR_TRY_VOID(encode_permissions(e, st.permissions));
  dk_change_feed(e, st.changefeed);
  QLR_TRY_VOID(dk_optional_text(e, st.comment));
  e.boolean(st.if_not_exists);
  // The table type sits between if_not_exists and overwrite, which are adjacent in the other
  // records. Moving it on one side only would make decode_table_type start at the wrong byte.
  Bytes raw;
  auto ok = st.kind.serialize_key(raw, idiom_key_writer);
  QLR_TRY_VOID(dk_raw(e, ok, raw));
  e.boolean(st.overwrite);
  // The four cache stamps are written in one fixed sequence: fields, events, tables, indexes. The
  // loop in dk_take_table lists them alike; a swap on one side would exchange them silently, as
  // all are UUIDs of one form.
  for (const sql::Uuid* u : {&st.cache_fields_ts, &st.cache_events_ts, &st.cache_tables_ts, &st.cache_indexes_ts})
    encode_uuid(e, *u);
  return {};
}

DecodeResult<sql::DefineTableStatement> dk_take_table(Reader& r) {
  sql::DefineTableStatement st;
  if (QLR_TRY(r.option_tag())) st.id = QLR_TRY(r.u32());
  st.name = QLR_TRY(dk_take_text(r));
  st.drop = QLR_TRY(r.boolean());
  st.full = QLR_TRY(r.boolean());
  if (QLR_TRY(r.option_tag())) st.view = QLR_TRY(dk_take_view(r));
  st.permissions = QLR_TRY(decode_permissions(r));
  st.changefeed = QLR_TRY(dk_take_change_feed(r));
  st.comment = QLR_TRY(dk_take_optional_text(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.kind = QLR_TRY(decode_table_type(r));
  st.overwrite = QLR_TRY(r.boolean());
  for (sql::Uuid* u : {&st.cache_fields_ts, &st.cache_events_ts, &st.cache_tables_ts, &st.cache_indexes_ts})
    *u = QLR_TRY(decode_uuid(r));
  return st;
}

EncodeResult<void> dk_event(Encoder& e, const sql::DefineEventStatement& st) {
  QLR_TRY_VOID(e.str(st.name));
  QLR_TRY_VOID(e.str(st.what));
  // The condition must be present, unlike the optional values of a field, so no tag precedes it.
  QLR_TRY_VOID(encode_value(e, st.when));
  QLR_TRY_VOID(encode_values(e, st.then));
  QLR_TRY_VOID(dk_optional_text(e, st.comment));
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  return encode_auth_limit(e, st.auth_limit);
}

DecodeResult<sql::DefineEventStatement> dk_take_event(Reader& r) {
  sql::DefineEventStatement st;
  st.name = QLR_TRY(dk_take_text(r));
  st.what = QLR_TRY(dk_take_text(r));
  st.when = QLR_TRY(decode_value(r));
  st.then = QLR_TRY(decode_values(r));
  st.comment = QLR_TRY(dk_take_optional_text(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  st.auth_limit = QLR_TRY(decode_auth_limit(r));
  return st;
}

EncodeResult<void> dk_field(Encoder& e, const sql::DefineFieldStatement& st) {
  // A field's name is an idiom, not a text, so it takes the unwrapped form, and the reader has to
  // rebuild its holder before it can read on.
  QLR_TRY_VOID(dk_idiom(e, st.name));
  QLR_TRY_VOID(e.str(st.what));
  e.boolean(st.flex);
  QLR_TRY_VOID(dk_optional_kind(e, st.kind));
  e.boolean(st.readonly);
  // Three optional values in a row have nothing but their position to tell them apart. A field
  // with only a default writes 00 00 01 and then the value.
  QLR_TRY_VOID(dk_optional_value(e, st.value));
  QLR_TRY_VOID(dk_optional_value(e, st.assert));
  QLR_TRY_VOID(dk_optional_value(e, st.default_value));
  QLR_TRY_VOID(encode_permissions(e, st.permissions));
  QLR_TRY_VOID(dk_optional_text(e, st.comment));
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  QLR_TRY_VOID(dk_reference(e, st.reference));
  e.boolean(st.default_always);
  return encode_auth_limit(e, st.auth_limit);
}

DecodeResult<sql::DefineFieldStatement> dk_take_field(Reader& r) {
  sql::DefineFieldStatement st;
  st.name = QLR_TRY(dk_take_idiom(r));
  st.what = QLR_TRY(dk_take_text(r));
  st.flex = QLR_TRY(r.boolean());
  st.kind = QLR_TRY(dk_take_optional_kind(r));
  st.readonly = QLR_TRY(r.boolean());
  st.value = QLR_TRY(dk_take_optional_value(r));
  st.assert = QLR_TRY(dk_take_optional_value(r));
  st.default_value = QLR_TRY(dk_take_optional_value(r));
  st.permissions = QLR_TRY(decode_permissions(r));
  st.comment = QLR_TRY(dk_take_optional_text(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  st.reference = QLR_TRY(dk_take_reference(r));
  st.default_always = QLR_TRY(r.boolean());
  st.auth_limit = QLR_TRY(decode_auth_limit(r));
  return st;
}

EncodeResult<void> dk_index(Encoder& e, const sql::DefineIndexStatement& st) {
  QLR_TRY_VOID(e.str(st.name));
  QLR_TRY_VOID(e.str(st.what));
  // Each column has lost its four index bytes before it reaches the key, so end_element checks the
  // first byte of the idiom itself.
  QLR_TRY_VOID(dk_list(e, st.cols, [&](const sql::Idiom& i) { return dk_idiom(e, i); }));
  QLR_TRY_VOID(encode_index_kind(e, st.index));
  QLR_TRY_VOID(dk_optional_text(e, st.comment));
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  e.boolean(st.concurrently);
  e.boolean(st.defer);
  return {};
}

DecodeResult<sql::DefineIndexStatement> dk_take_index(Reader& r) {
  sql::DefineIndexStatement st;
  st.name = QLR_TRY(dk_take_text(r));
  st.what = QLR_TRY(dk_take_text(r));
  st.cols = QLR_TRY(dk_take_list<sql::Idiom>(r, dk_take_idiom));
  st.index = QLR_TRY(decode_index_kind(r));
  st.comment = QLR_TRY(dk_take_optional_text(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  st.concurrently = QLR_TRY(r.boolean());
  st.defer = QLR_TRY(r.boolean());
  return st;
}

EncodeResult<void> dk_user(Encoder& e, const sql::DefineUserStatement& st) {
  QLR_TRY_VOID(e.str(st.name));
  QLR_TRY_VOID(dk_base(e, st.base));
  QLR_TRY_VOID(e.str(st.hash));
  QLR_TRY_VOID(e.str(st.code));
  QLR_TRY_VOID(dk_list(e, st.roles, [&](const std::string& role) { return e.str(role); }));
  // token precedes session here, and dk_access puts grant ahead of both. They share one form, so a
  // changed order on one side would decode without an error into the wrong member.
  dk_optional_duration(e, st.duration.token);
  dk_optional_duration(e, st.duration.session);
  QLR_TRY_VOID(dk_optional_text(e, st.comment));
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  return {};
}

DecodeResult<sql::DefineUserStatement> dk_take_user(Reader& r) {
  sql::DefineUserStatement st;
  st.name = QLR_TRY(dk_take_text(r));
  st.base = QLR_TRY(decode_base(r));
  st.hash = QLR_TRY(dk_take_text(r));
  st.code = QLR_TRY(dk_take_text(r));
  st.roles = QLR_TRY(dk_take_list<std::string>(r, dk_take_text));
  st.duration.token = QLR_TRY(dk_take_optional_duration(r));
  st.duration.session = QLR_TRY(dk_take_optional_duration(r));
  st.comment = QLR_TRY(dk_take_optional_text(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  return st;
}

EncodeResult<void> dk_access(Encoder& e, const sql::DefineAccessStatement& st) {
  QLR_TRY_VOID(e.str(st.name));
  QLR_TRY_VOID(dk_base(e, st.base));
  Bytes raw;
  auto ok = st.kind.serialize_key(raw, dk_value_key);
  QLR_TRY_VOID(dk_raw(e, ok, raw));
  QLR_TRY_VOID(dk_optional_value(e, st.authenticate));
  dk_optional_duration(e, st.duration.grant);
  dk_optional_duration(e, st.duration.token);
  dk_optional_duration(e, st.duration.session);
  QLR_TRY_VOID(dk_optional_text(e, st.comment));
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  return {};
}

DecodeResult<sql::DefineAccessStatement> dk_take_access(Reader& r) {
  sql::DefineAccessStatement st;
  st.name = QLR_TRY(dk_take_text(r));
  st.base = QLR_TRY(decode_base(r));
  st.kind = QLR_TRY(decode_access_type(r));
  st.authenticate = QLR_TRY(dk_take_optional_value(r));
  st.duration.grant = QLR_TRY(dk_take_optional_duration(r));
  st.duration.token = QLR_TRY(dk_take_optional_duration(r));
  st.duration.session = QLR_TRY(dk_take_optional_duration(r));
  st.comment = QLR_TRY(dk_take_optional_text(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  return st;
}

EncodeResult<void> dk_config(Encoder& e, const sql::DefineConfigStatement& st) {
  e.variant(static_cast<uint32_t>(st.inner.kind));
  // Any kind other than Api is treated as GraphQL. A new kind needs its own branch here and in
  // dk_take_config, where raising kConfigKindCount alone would send it to the GraphQL reader.
  if (st.inner.kind == sql::ConfigInner::Kind::Api)
    QLR_TRY_VOID(encode_api_config(e, st.inner.api));
  else
    QLR_TRY_VOID(dk_graphql(e, st.inner.graphql));
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  return {};
}

DecodeResult<sql::DefineConfigStatement> dk_take_config(Reader& r) {
  sql::DefineConfigStatement st;
  st.inner.kind = static_cast<sql::ConfigInner::Kind>(QLR_TRY(r.variant(sql::kConfigKindCount)));
  if (st.inner.kind == sql::ConfigInner::Kind::Api)
    st.inner.api = QLR_TRY(decode_api_config(r));
  else
    st.inner.graphql = QLR_TRY(dk_take_graphql(r));
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  return st;
}

EncodeResult<void> dk_api(Encoder& e, const sql::DefineApiStatement& st) {
  // The two flags lead in this record, while in the others they come after the main content; the
  // reader starts with them as well.
  e.boolean(st.if_not_exists);
  e.boolean(st.overwrite);
  QLR_TRY_VOID(encode_value(e, st.path));
  // encode_api_action starts with the list of methods, so an action without methods begins with
  // the terminator 01 and end_element refuses it. With a method, the first byte is the 00 of its
  // index.
  QLR_TRY_VOID(dk_list(e, st.actions, [&](const sql::ApiAction& a) { return encode_api_action(e, a); }));
  QLR_TRY_VOID(dk_optional_value(e, st.fallback));
  return dk_optional_api_config(e, st.config);
}

DecodeResult<sql::DefineApiStatement> dk_take_api(Reader& r) {
  sql::DefineApiStatement st;
  st.if_not_exists = QLR_TRY(r.boolean());
  st.overwrite = QLR_TRY(r.boolean());
  st.path = QLR_TRY(decode_value(r));
  st.actions = QLR_TRY(dk_take_list<sql::ApiAction>(r, decode_api_action));
  st.fallback = QLR_TRY(dk_take_optional_value(r));
  st.config = QLR_TRY(dk_take_optional_api_config(r));
  return st;
}

// Passes a failed read on unchanged and otherwise moves the record into a shared const object,
// from which the DefineStatement is made. This keeps the failure test in one place for all ten
// supported kinds.
template <class T>
DecodeResult<sql::DefineStatement> dk_boxed(DecodeResult<T> record) {
  if (!record) return fail(std::move(record).error());
  return sql::DefineStatement(std::make_shared<const T>(std::move(*record)));
}

}  // namespace define_keys_impl

EncodeResult<void> encode_define_record(Encoder& e, const sql::DefineStatement& d) {
  using K = sql::DefineKind;
  namespace dk = define_keys_impl;
  // The number written is the position in the body variant, but the reader casts it to DefineKind,
  // so both must run in the same order. It is appended before the kind is known to be supported;
  // an unsupported kind fails with these four bytes already in the output.
  e.variant(static_cast<uint32_t>(d.body.index()));
  switch (d.kind()) {
    case K::Function: return dk::dk_function(e, *d.get<sql::DefineFunctionStatement>());
    case K::Analyzer: return dk::dk_analyzer(e, *d.get<sql::DefineAnalyzerStatement>());
    case K::Table: return dk::dk_table(e, *d.get<sql::DefineTableStatement>());
    case K::Event: return dk::dk_event(e, *d.get<sql::DefineEventStatement>());
    case K::Field: return dk::dk_field(e, *d.get<sql::DefineFieldStatement>());
    case K::Index: return dk::dk_index(e, *d.get<sql::DefineIndexStatement>());
    case K::User: return dk::dk_user(e, *d.get<sql::DefineUserStatement>());
    case K::Access: return dk::dk_access(e, *d.get<sql::DefineAccessStatement>());
    case K::Config: return dk::dk_config(e, *d.get<sql::DefineConfigStatement>());
    case K::Api: return dk::dk_api(e, *d.get<sql::DefineApiStatement>());
    default: return fail(EncodeError{"the key form of Define statements is not yet supported"});
  }
}

DecodeResult<sql::DefineStatement> decode_define_record(Reader& r, uint32_t index) {
  using K = sql::DefineKind;
  namespace dk = define_keys_impl;
  // The caller has already read the index, so r must stand at the first byte of the record. An
  // index without a case here ends in the default error, and nothing is read.
  switch (static_cast<K>(index)) {
    case K::Function: return dk::dk_boxed(dk::dk_take_function(r));
    case K::Analyzer: return dk::dk_boxed(dk::dk_take_analyzer(r));
    case K::Table: return dk::dk_boxed(dk::dk_take_table(r));
    case K::Event: return dk::dk_boxed(dk::dk_take_event(r));
    case K::Field: return dk::dk_boxed(dk::dk_take_field(r));
    case K::Index: return dk::dk_boxed(dk::dk_take_index(r));
    case K::User: return dk::dk_boxed(dk::dk_take_user(r));
    case K::Access: return dk::dk_boxed(dk::dk_take_access(r));
    case K::Config: return dk::dk_boxed(dk::dk_take_config(r));
    case K::Api: return dk::dk_boxed(dk::dk_take_api(r));
    default: return fail(DecodeError::msg("the key form of Define statements is not yet supported"));
  }
}

EncodeResult<void> encode_level(Encoder& e, const sql::Level& l) {
  // After the index come only the names that the level has: with ns "a" and db "b", a database
  // level adds 61 00 62 00 behind its four index bytes, eight in all. No and Root add nothing.
  e.variant(static_cast<uint32_t>(l.kind()));
  switch (l.kind()) {
    case sql::Level::Kind::No:
    case sql::Level::Kind::Root: return {};
    case sql::Level::Kind::Namespace: return e.str(l.ns());
    case sql::Level::Kind::Database:
      QLR_TRY_VOID(e.str(l.ns()));
      return e.str(l.db());
    case sql::Level::Kind::Record:
      QLR_TRY_VOID(e.str(l.ns()));
      QLR_TRY_VOID(e.str(l.db()));
      return e.str(l.id());
  }
  return {};
}

DecodeResult<sql::Level> decode_level(Reader& r) {
  switch (static_cast<sql::Level::Kind>(QLR_TRY(r.variant(define_keys_impl::kLevelCount)))) {
    case sql::Level::Kind::No: return sql::Level();
    case sql::Level::Kind::Root: return sql::Level::root();
    case sql::Level::Kind::Namespace: return sql::Level::from_namespace(std::string(QLR_TRY(r.str())));
    case sql::Level::Kind::Database: {
      // ns is read into a local first so that it is taken before db, whatever order the arguments
      // of database() are evaluated in.
      std::string ns(QLR_TRY(r.str()));
      return sql::Level::database(std::move(ns), std::string(QLR_TRY(r.str())));
    }
    case sql::Level::Kind::Record: {
      std::string ns(QLR_TRY(r.str()));
      std::string db(QLR_TRY(r.str()));
      return sql::Level::record(std::move(ns), std::move(db), std::string(QLR_TRY(r.str())));
    }
  }
  return sql::Level();
}

void encode_resource_kind(Encoder& e, const sql::ResourceKind& k) {
  // Config is the one tag with a second index, which makes it eight bytes instead of four.
  e.variant(static_cast<uint32_t>(k.tag));
  if (k.tag == sql::ResourceKind::Tag::Config) e.variant(static_cast<uint32_t>(k.config));
}

DecodeResult<sql::ResourceKind> decode_resource_kind(Reader& r) {
  const auto tag = static_cast<sql::ResourceKind::Tag>(QLR_TRY(r.variant(sql::kResourceKindCount)));
  // For any other tag the reader must stop here; in a Resource the next bytes belong to the level.
  if (tag != sql::ResourceKind::Tag::Config) return sql::ResourceKind(tag);
  return sql::ResourceKind::of_config(static_cast<sql::ConfigKind>(QLR_TRY(r.variant(sql::kConfigKindCount))));
}

EncodeResult<void> encode_resource(Encoder& e, const sql::Resource& res) {
  // Id, kind and level are laid end to end. The id's zero and the kind's known width show where
  // the next part starts, so no lengths are needed.
  QLR_TRY_VOID(e.str(res.id));
  encode_resource_kind(e, res.kind);
  return encode_level(e, res.level);
}

DecodeResult<sql::Resource> decode_resource(Reader& r) {
  sql::Resource res;
  res.id = std::string(QLR_TRY(r.str()));
  res.kind = QLR_TRY(decode_resource_kind(r));
  res.level = QLR_TRY(decode_level(r));
  return res;
}

EncodeResult<void> encode_auth(Encoder& e, const sql::Auth& a) {
  QLR_TRY_VOID(encode_resource(e, a.res));
  // An Auth without roles still ends with the terminator, which the reader needs, because input
  // that stops before it is an error.
  return define_keys_impl::dk_list(e, a.roles, [&](sql::Role role) -> EncodeResult<void> {
    e.variant(static_cast<uint32_t>(role));
    return {};
  });
}

DecodeResult<sql::Auth> decode_auth(Reader& r) {
  sql::Auth a;
  a.res = QLR_TRY(decode_resource(r));
  a.roles = QLR_TRY(define_keys_impl::dk_take_list<sql::Role>(r, [](Reader& in) -> DecodeResult<sql::Role> {
    return static_cast<sql::Role>(QLR_TRY(in.variant(sql::kRoleCount)));
  }));
  return a;
}

EncodeResult<void> encode_auth_limit(Encoder& e, const sql::AuthLimit& a) {
  QLR_TRY_VOID(encode_level(e, a.level));
  // Auth holds a list, but here there is one role at most, so a tag takes the place of the
  // terminator: 00 without a role, 01 and four index bytes with one.
  e.option_tag(a.role.has_value());
  if (a.role) e.variant(static_cast<uint32_t>(*a.role));
  return {};
}

DecodeResult<sql::AuthLimit> decode_auth_limit(Reader& r) {
  sql::AuthLimit a;
  a.level = QLR_TRY(decode_level(r));
  if (QLR_TRY(r.option_tag())) a.role = static_cast<sql::AuthLimit::Role>(QLR_TRY(r.variant(sql::kRoleCount)));
  return a;
}

EncodeResult<void> encode_api_config(Encoder& e, const sql::ApiConfig& a) {
  namespace dk = define_keys_impl;
  // No middleware list (00) and an empty one (01 01) are kept apart. Each entry opens with its
  // name, whose first byte must therefore not be 01.
  e.option_tag(a.middleware.has_value());
  if (a.middleware) {
    QLR_TRY_VOID(dk::dk_list(e, *a.middleware, [&](const sql::Middleware& m) -> EncodeResult<void> {
      QLR_TRY_VOID(e.str(m.name));
      return encode_values(e, m.args);
    }));
  }
  e.option_tag(a.permissions.has_value());
  if (a.permissions) return encode_permission(e, *a.permissions);
  return {};
}

DecodeResult<sql::ApiConfig> decode_api_config(Reader& r) {
  namespace dk = define_keys_impl;
  sql::ApiConfig a;
  if (QLR_TRY(r.option_tag())) {
    a.middleware = QLR_TRY(dk::dk_take_list<sql::Middleware>(r, [](Reader& in) -> DecodeResult<sql::Middleware> {
      sql::Middleware m;
      m.name = std::string(QLR_TRY(in.str()));
      m.args = QLR_TRY(decode_values(in));
      return m;
    }));
  }
  if (QLR_TRY(r.option_tag())) a.permissions = QLR_TRY(decode_permission(r));
  return a;
}

EncodeResult<void> encode_api_action(Encoder& e, const sql::ApiAction& a) {
  namespace dk = define_keys_impl;
  QLR_TRY_VOID(dk::dk_list(e, a.methods, [&](sql::Method m) -> EncodeResult<void> {
    e.variant(static_cast<uint32_t>(m));
    return {};
  }));
  QLR_TRY_VOID(encode_value(e, a.action));
  return dk::dk_optional_api_config(e, a.config);
}

DecodeResult<sql::ApiAction> decode_api_action(Reader& r) {
  namespace dk = define_keys_impl;
  sql::ApiAction a;
  a.methods = QLR_TRY(dk::dk_take_list<sql::Method>(r, [](Reader& in) -> DecodeResult<sql::Method> {
    return static_cast<sql::Method>(QLR_TRY(in.variant(dk::kMethodCount)));
  }));
  a.action = QLR_TRY(decode_value(r));
  a.config = QLR_TRY(dk::dk_take_optional_api_config(r));
  return a;
}

EncodeResult<void> encode_index_kind(Encoder& e, const sql::Index& x) {
  e.variant(static_cast<uint32_t>(x.kind));
  switch (x.kind) {
    // These three kinds have no parameters, so the index is their whole form.
    case sql::Index::Kind::Idx:
    case sql::Index::Kind::Uniq:
    case sql::Index::Kind::Count: return {};
    case sql::Index::Kind::Search: {
      const sql::SearchParams& s = x.search;
      QLR_TRY_VOID(e.str(s.az));
      e.boolean(s.hl);
      encode_scoring(e, s.sc);
      // The four orders come first, then the four caches, each in the sequence ids, lengths,
      // postings, terms. The reader walks an equal list of pointers; since the eight are plain u32
      // values, a mismatch would swap settings without any error.
      for (uint32_t n : {s.doc_ids_order, s.doc_lengths_order, s.postings_order, s.terms_order, s.doc_ids_cache,
                         s.doc_lengths_cache, s.postings_cache, s.terms_cache})
        e.u32(n);
      return {};
    }
    case sql::Index::Kind::MTree: {
      const sql::MTreeParams& m = x.mtree;
      e.u16(m.dimension);
      // The distance has its own byte form, copied as it is. Its reader must use up just these
      // bytes, as vector_type follows with no separator.
      Bytes raw;
      m.distance.serialize_key(raw);
      e.raw(raw.data(), raw.size());
      e.variant(static_cast<uint32_t>(m.vector_type));
      e.u16(m.capacity);
      e.u32(m.doc_ids_order);
      e.u32(m.doc_ids_cache);
      e.u32(m.mtree_cache);
      return {};
    }
    case sql::Index::Kind::Hnsw: {
      const sql::HnswParams& h = x.hnsw;
      e.u16(h.dimension);
      Bytes raw;
      h.distance.serialize_key(raw);
      e.raw(raw.data(), raw.size());
      e.variant(static_cast<uint32_t>(h.vector_type));
      // m and m0 take one byte each and ef_construction two, as in the reader; a wider type on one
      // side would shift everything after it.
      e.u8(h.m);
      e.u8(h.m0);
      e.u16(h.ef_construction);
      e.boolean(h.extend_candidates);
      e.boolean(h.keep_pruned_connections);
      encode_number(e, h.ml);
      return {};
    }
  }
  return {};
}

DecodeResult<sql::Index> decode_index_kind(Reader& r) {
  sql::Index x;
  // The index is checked first; after that only the parameters of the chosen kind are filled, and
  // the others keep what a new Index has.
  x.kind = static_cast<sql::Index::Kind>(QLR_TRY(r.variant(define_keys_impl::kIndexKindCount)));
  switch (x.kind) {
    case sql::Index::Kind::Idx:
    case sql::Index::Kind::Uniq:
    case sql::Index::Kind::Count: break;
    case sql::Index::Kind::Search: {
      sql::SearchParams& s = x.search;
      s.az = std::string(QLR_TRY(r.str()));
      s.hl = QLR_TRY(r.boolean());
      s.sc = QLR_TRY(decode_scoring(r));
      for (uint32_t* n : {&s.doc_ids_order, &s.doc_lengths_order, &s.postings_order, &s.terms_order, &s.doc_ids_cache,
                          &s.doc_lengths_cache, &s.postings_cache, &s.terms_cache})
        *n = QLR_TRY(r.u32());
      break;
    }
    case sql::Index::Kind::MTree: {
      sql::MTreeParams& m = x.mtree;
      m.dimension = QLR_TRY(r.u16());
      m.distance = QLR_TRY(decode_distance(r));
      m.vector_type = static_cast<sql::VectorType>(QLR_TRY(r.variant(define_keys_impl::kVectorTypeCount)));
      m.capacity = QLR_TRY(r.u16());
      m.doc_ids_order = QLR_TRY(r.u32());
      m.doc_ids_cache = QLR_TRY(r.u32());
      m.mtree_cache = QLR_TRY(r.u32());
      break;
    }
    case sql::Index::Kind::Hnsw: {
      sql::HnswParams& h = x.hnsw;
      h.dimension = QLR_TRY(r.u16());
      h.distance = QLR_TRY(decode_distance(r));
      h.vector_type = static_cast<sql::VectorType>(QLR_TRY(r.variant(define_keys_impl::kVectorTypeCount)));
      h.m = QLR_TRY(r.u8());
      h.m0 = QLR_TRY(r.u8());
      h.ef_construction = QLR_TRY(r.u16());
      h.extend_candidates = QLR_TRY(r.boolean());
      h.keep_pruned_connections = QLR_TRY(r.boolean());
      h.ml = QLR_TRY(decode_number(r));
      break;
    }
  }
  return x;
}

EncodeResult<void> encode_filter(Encoder& e, const sql::Filter& f) {
  e.variant(static_cast<uint32_t>(f.kind));
  // The n-gram kinds carry two u16 bounds, so min 2 and max 3 add 00 02 00 03 behind the index.
  // Snowball adds a language, Mapper a path, and the remaining kinds nothing.
  switch (f.kind) {
    case sql::Filter::Kind::EdgeNgram:
    case sql::Filter::Kind::Ngram:
      e.u16(f.min);
      e.u16(f.max);
      return {};
    case sql::Filter::Kind::Snowball: encode_language(e, f.language); return {};
    case sql::Filter::Kind::Mapper: return e.str(f.path);
    default: return {};
  }
}

DecodeResult<sql::Filter> decode_filter(Reader& r) {
  sql::Filter f;
  f.kind = static_cast<sql::Filter::Kind>(QLR_TRY(r.variant(define_keys_impl::kFilterCount)));
  switch (f.kind) {
    case sql::Filter::Kind::EdgeNgram:
    case sql::Filter::Kind::Ngram:
      f.min = QLR_TRY(r.u16());
      f.max = QLR_TRY(r.u16());
      break;
    case sql::Filter::Kind::Snowball: f.language = QLR_TRY(decode_language(r)); break;
    case sql::Filter::Kind::Mapper: f.path = std::string(QLR_TRY(r.str())); break;
    // Kinds that end here have no payload; in an analyzer's list the next byte starts another
    // filter or ends the list.
    default: break;
  }
  return f;
}

}  // namespace qlr::engine::key
