#include "engine/key/syntax_keys.h"

#include "engine/key/value_key.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::key {

using sql::Value;

EncodeResult<void> encode_permission(Encoder& e, const sql::Permission& p) {
  e.variant(static_cast<uint32_t>(p.kind));
  if (p.kind == sql::Permission::Kind::Specific) return encode_value(e, p.cond);
  return {};
}

DecodeResult<sql::Permission> decode_permission(Reader& r) {
  switch (QLR_TRY(r.variant(3))) {
    case 0: return sql::Permission::none();
    case 1: return sql::Permission::full();
    default: return sql::Permission::specific(QLR_TRY(decode_value(r)));
  }
}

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

EncodeResult<void> encode_output(Encoder& e, const sql::Output& o) {
  e.variant(static_cast<uint32_t>(o.kind));
  if (o.kind != sql::Output::Kind::Fields) return {};
  for (const auto& f : o.fields.fields) {
    e.variant(static_cast<uint32_t>(f.kind));
    if (f.kind == sql::Field::Kind::All) continue;
    QLR_TRY_VOID(encode_value(e, f.expr));
    e.option_tag(f.alias.has_value());
    if (f.alias) QLR_TRY_VOID(encode_value(e, Value(*f.alias)));
  }
  e.seq_end();
  e.boolean(o.fields.single);
  return {};
}

DecodeResult<sql::Output> decode_output(Reader& r) {
  sql::Output o;
  o.kind = static_cast<sql::Output::Kind>(QLR_TRY(r.variant(6)));
  if (o.kind != sql::Output::Kind::Fields) return o;
  while (!QLR_TRY(r.at_seq_end())) {
    if (QLR_TRY(r.variant(2)) == 0) {
      o.fields.fields.push_back(sql::Field::all());
      continue;
    }
    sql::Field f = sql::Field::single(QLR_TRY(decode_value(r)));
    if (QLR_TRY(r.option_tag())) {
      Value alias = QLR_TRY(decode_value(r));
      if (alias.kind() != sql::ValueKind::Idiom) return fail(DecodeError::msg("a field alias must be an idiom"));
      f.alias = alias.as_idiom();
    }
    o.fields.fields.push_back(std::move(f));
  }
  o.fields.single = QLR_TRY(r.boolean());
  return o;
}

void encode_scoring(Encoder& e, const sql::Scoring& s) {
  e.variant(static_cast<uint32_t>(s.kind));
  if (s.kind == sql::Scoring::Kind::Bm) {
    e.f32(s.k1);
    e.f32(s.b);
  }
}

DecodeResult<sql::Scoring> decode_scoring(Reader& r) {
  if (QLR_TRY(r.variant(2)) == 1) return sql::Scoring::vs();
  const float k1 = QLR_TRY(r.f32());
  return sql::Scoring::bm25(k1, QLR_TRY(r.f32()));
}

void encode_language(Encoder& e, sql::Language l) { e.variant(static_cast<uint32_t>(l)); }

DecodeResult<sql::Language> decode_language(Reader& r) {
  return static_cast<sql::Language>(QLR_TRY(r.variant(static_cast<uint32_t>(sql::Language::Turkish) + 1)));
}

EncodeResult<void> encode_statement(Encoder& e, const sql::Statement& s) {
  using K = sql::StatementKind;
  e.variant(static_cast<uint32_t>(s.kind()));
  switch (s.kind()) {
    case K::Value: return encode_value(e, *s.value());
    case K::Begin:
    case K::Break:
    case K::Continue:
    case K::Cancel:
    case K::Commit: return {};
    case K::Sleep: {
      const auto& d = s.get<sql::SleepStatement>()->duration;
      e.u64(d.secs());
      e.u32(d.nanos());
      return {};
    }
    case K::Throw: return encode_value(e, s.get<sql::ThrowStatement>()->error);
    default:
      return fail(EncodeError{"the key form of " + std::string(sql::statement_name(s.kind())) +
                              " statements is not yet supported"});
  }
}

DecodeResult<sql::Statement> decode_statement(Reader& r) {
  using K = sql::StatementKind;
  const auto k = static_cast<K>(QLR_TRY(r.variant(sql::kStatementKindCount)));
  switch (k) {
    case K::Value: return sql::Statement(QLR_TRY(decode_value(r)));
    case K::Begin: return sql::Statement(sql::boxed<sql::BeginStatement>());
    case K::Break: return sql::Statement(sql::boxed<sql::BreakStatement>());
    case K::Continue: return sql::Statement(sql::boxed<sql::ContinueStatement>());
    case K::Cancel: return sql::Statement(sql::boxed<sql::CancelStatement>());
    case K::Commit: return sql::Statement(sql::boxed<sql::CommitStatement>());
    case K::Sleep: {
      const uint64_t secs = QLR_TRY(r.u64());
      const uint32_t nanos = QLR_TRY(r.u32());
      auto d = sql::Duration::from_parts(secs, nanos);
      if (!d) return fail(DecodeError::msg("overflow deserializing Duration"));
      return sql::Statement(sql::boxed<sql::SleepStatement>(sql::SleepStatement{*d}));
    }
    case K::Throw:
      return sql::Statement(sql::boxed<sql::ThrowStatement>(sql::ThrowStatement{QLR_TRY(decode_value(r))}));
    default:
      return fail(DecodeError::msg("the key form of " + std::string(sql::statement_name(k)) +
                                   " statements is not yet supported"));
  }
}

}  // namespace qlr::engine::key
