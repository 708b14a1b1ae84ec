/*
 * Compares, hashes and prints the parsed data statements, with one write test for SELECT. For each
 * statement, node_eq and node_hash walk the same fields, so two statements that compare equal feed
 * the hasher the same sequence; a new field has to go into both. node_fmt writes the keyword and
 * then the clauses in the order of the grammar, which is not always the field order. Small helpers
 * in the unnamed namespace deal with optional clauses, value lists and targets, and UPDATE and
 * UPSERT run through one set of templates. No state is kept between calls: results go into the
 * hasher or the writer passed in.
 */
#include "engine/sql/statements/stmt_data.h"

#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/stmt_data_leading.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

template <class T>
bool opt_eq(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both sides agree on presence by now, so an empty a means both are absent and equal, and *b is
  // read only when it holds a value. The other optional comparisons here follow the same pattern.
  return !a || node_eq(*a, *b);
}

// Value is compared through its own eq member instead of a node_eq overload, so opt_eq does not
// serve for it.
bool data_opt_value_eq(const std::optional<Value>& a, const std::optional<Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->eq(*b);
}

bool with_eq(const std::optional<With>& a, const std::optional<With>& b) { return a == b; }

bool idioms_eq(const std::optional<Idioms>& a, const std::optional<Idioms>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // Order counts: OMIT a, b and OMIT b, a are unequal. The size check also keeps the loop inside
  // b.
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i)
    if (!node_eq((*a)[i], (*b)[i])) return false;
  return true;
}

bool data_fetchs_eq(const std::optional<Fetchs>& a, const std::optional<Fetchs>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i)
    if (!(*a)[i].value.eq((*b)[i].value)) return false;
  return true;
}

bool values_list_eq(const Values& a, const Values& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].eq(b[i])) return false;
  return true;
}

// Absent and present hash apart, so that a missing clause never collides
// with an empty one.
template <class T>
void hash_opt(const std::optional<T>& o, NodeHasher& h) {
  h.add(o ? 1 : 0);
  if (o) node_hash(*o, h);
}

void data_hash_opt_value(const std::optional<Value>& o, NodeHasher& h) {
  h.add(o ? 1 : 0);
  if (o) hash_value(*o, h);
}

void hash_with(const std::optional<With>& o, NodeHasher& h) {
  h.add(o ? 1 : 0);
  if (!o) return;
  h.add(static_cast<uint64_t>(o->kind));
  // The count goes in before the names, so the hasher sees where the list ends and the next clause
  // begins.
  h.add(o->indexes.size());
  for (const auto& name : o->indexes) h.add_text(name);
}

void hash_values_list(const Values& list, NodeHasher& h) {
  // The length prefix keeps neighbouring lists apart: [a] followed by [b] feeds 1, a, 1, b, while
  // [a, b] followed by an empty list feeds 2, a, b, 0.
  h.add(list.size());
  for (const Value& v : list) hash_value(v, h);
}

// The first target follows the optional ONLY (and FROM for DELETE); every
// target is read by the target reader, for which FN and FUNCTION start a
// custom or script function.
void fmt_targets(const Values& what, SqlWriter& w, bool after_from = false) {
  for (size_t i = 0; i < what.size(); ++i) {
    if (i) w.write(", ");
    // Later targets follow a comma, where ONLY and FROM are no longer optional keywords, so only
    // the function words are passed for them.
    if (i > 0)
      fmt_after_words(what[i], w, {"FN", "FUNCTION"});
    else if (after_from)
      fmt_after_words(what[i], w, {"FN", "FUNCTION", "ONLY", "FROM"});
    else
      fmt_after_words(what[i], w, {"FN", "FUNCTION", "ONLY"});
  }
}

// Every clause after the keyword begins with one blank.
template <class T>
void fmt_clause(const std::optional<T>& c, SqlWriter& w) {
  // An absent clause writes nothing, not even the blank, so callers can chain these calls without
  // checking for presence themselves.
  if (!c) return;
  w.write(" ");
  node_fmt(*c, w);
}

void fmt_with(const std::optional<With>& c, SqlWriter& w) {
  if (c) w.write(" " + c->to_string());
}

void fmt_data(const std::optional<Data>& d, SqlWriter& w) {
  if (d) w.write(" " + d->to_string());
}

// UPDATE and UPSERT share one grammar and one text.
template <class S>
bool update_like_eq(const S& a, const S& b) {
  // S must have all the fields named here. A field added to both UPDATE and UPSERT goes unnoticed
  // until it is also added to this template and, where it applies, to the hash and the text below.
  return a.only == b.only && values_list_eq(a.what, b.what) && with_eq(a.with, b.with) &&
         node_eq_data(a.data, b.data) && opt_eq(a.cond, b.cond) && opt_eq(a.output, b.output) &&
         opt_eq(a.timeout, b.timeout) && a.parallel == b.parallel && opt_eq(a.explain, b.explain);
}

// The keyword is not hashed, so an UPDATE and an UPSERT with the same fields give the same
// sequence. A caller that keeps both in one table has to add the statement type itself.
template <class S>
void update_like_hash(const S& s, NodeHasher& h) {
  h.add(s.only);
  hash_values_list(s.what, h);
  hash_with(s.with, h);
  hash_opt(s.data, h);
  hash_opt(s.cond, h);
  hash_opt(s.output, h);
  hash_opt(s.timeout, h);
  h.add(s.parallel);
  hash_opt(s.explain, h);
}

template <class S>
void update_like_fmt(std::string_view keyword, const S& s, SqlWriter& w) {
  w.write(keyword);
  if (s.only) w.write(" ONLY");
  // This blank is written with or without ONLY, and fmt_targets adds none in front of the first
  // target: the text starts "UPDATE t" or "UPDATE ONLY t".
  w.write(" ");
  fmt_targets(s.what, w);
  fmt_with(s.with, w);
  fmt_data(s.data, w);
  fmt_clause(s.cond, w);
  fmt_clause(s.output, w);
  fmt_clause(s.timeout, w);
  if (s.parallel) w.write(" PARALLEL");
  fmt_clause(s.explain, w);
}

}  // namespace

// Applies the opt_eq rule to the data clause, but stands outside the unnamed namespace because the
// header offers it to other callers.
bool node_eq_data(const std::optional<Data>& a, const std::optional<Data>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || node_eq(*a, *b);
}

void node_hash(const Data& d, NodeHasher& h) {
  // The kind goes in first, then every payload field, whichever of them the kind uses. Unused
  // fields therefore have to hold the same content in equal clauses, or those clauses would hash
  // apart.
  h.add(static_cast<uint64_t>(d.kind));
  h.add(d.assignments.size());
  for (const Assignment& a : d.assignments) {
    node_hash(a.path, h);
    h.add(static_cast<uint64_t>(a.op.tag));
    hash_value(a.value, h);
  }
  h.add(d.paths.size());
  for (const Idiom& i : d.paths) node_hash(i, h);
  hash_value(d.value, h);
  h.add(d.rows.size());
  for (const Data::Row& row : d.rows) {
    // Each row carries its own length: two rows of one pair feed 2, 1, pair, 1, pair, while one
    // row of two pairs feeds 1, 2, pair, pair.
    h.add(row.size());
    for (const auto& [path, value] : row) {
      node_hash(path, h);
      hash_value(value, h);
    }
  }
}

// ---- CREATE

bool node_eq(const CreateStatement& a, const CreateStatement& b) {
  return a.only == b.only && values_list_eq(a.what, b.what) && node_eq_data(a.data, b.data) &&
         opt_eq(a.output, b.output) && opt_eq(a.timeout, b.timeout) &&
         a.parallel == b.parallel && opt_eq(a.version, b.version);
}

void node_hash(const CreateStatement& s, NodeHasher& h) {
  h.add(s.only);
  hash_values_list(s.what, h);
  hash_opt(s.data, h);
  hash_opt(s.output, h);
  hash_opt(s.timeout, h);
  h.add(s.parallel);
  hash_opt(s.version, h);
}

// VERSION comes before TIMEOUT in the text, unlike the field order.
void node_fmt(const CreateStatement& s, SqlWriter& w) {
  w.write("CREATE");
  if (s.only) w.write(" ONLY");
  w.write(" ");
  fmt_targets(s.what, w);
  fmt_data(s.data, w);
  fmt_clause(s.output, w);
  fmt_clause(s.version, w);
  fmt_clause(s.timeout, w);
  if (s.parallel) w.write(" PARALLEL");
}

// ---- DELETE

bool node_eq(const DeleteStatement& a, const DeleteStatement& b) {
  return a.only == b.only && values_list_eq(a.what, b.what) && with_eq(a.with, b.with) &&
         opt_eq(a.cond, b.cond) && opt_eq(a.output, b.output) && opt_eq(a.timeout, b.timeout) &&
         a.parallel == b.parallel && opt_eq(a.explain, b.explain);
}

void node_hash(const DeleteStatement& s, NodeHasher& h) {
  h.add(s.only);
  hash_values_list(s.what, h);
  hash_with(s.with, h);
  hash_opt(s.cond, h);
  hash_opt(s.output, h);
  hash_opt(s.timeout, h);
  h.add(s.parallel);
  hash_opt(s.explain, h);
}

void node_fmt(const DeleteStatement& s, SqlWriter& w) {
  w.write("DELETE");
  if (s.only) w.write(" ONLY");
  w.write(" ");
  // Without ONLY the first target stands right after DELETE, where a leading FROM would be read as
  // the optional keyword, so FROM joins the guarded words. Once ONLY has been written, FROM is
  // left out of the list.
  fmt_targets(s.what, w, !s.only);
  fmt_with(s.with, w);
  fmt_clause(s.cond, w);
  fmt_clause(s.output, w);
  fmt_clause(s.timeout, w);
  if (s.parallel) w.write(" PARALLEL");
  fmt_clause(s.explain, w);
}

// ---- INSERT

bool node_eq(const InsertStatement& a, const InsertStatement& b) {
  return data_opt_value_eq(a.into, b.into) && node_eq(a.data, b.data) && a.ignore == b.ignore &&
         node_eq_data(a.update, b.update) && opt_eq(a.output, b.output) &&
         opt_eq(a.timeout, b.timeout) && a.parallel == b.parallel && a.relation == b.relation &&
         opt_eq(a.version, b.version);
}

void node_hash(const InsertStatement& s, NodeHasher& h) {
  data_hash_opt_value(s.into, h);
  node_hash(s.data, h);
  h.add(s.ignore);
  hash_opt(s.update, h);
  hash_opt(s.output, h);
  hash_opt(s.timeout, h);
  h.add(s.parallel);
  h.add(s.relation);
  hash_opt(s.version, h);
}

void node_fmt(const InsertStatement& s, SqlWriter& w) {
  w.write("INSERT");
  // RELATION is written before IGNORE, although the record declares ignore first.
  if (s.relation) w.write(" RELATION");
  if (s.ignore) w.write(" IGNORE");
  if (s.into) {
    w.write(" INTO ");
    fmt_value(*s.into, w);
  }
  w.write(" ");
  // Without INTO the data follows the optional words directly.
  const std::initializer_list<std::string_view> kWords = {"RELATION", "IGNORE", "INTO"};
  // Only a single expression that starts with one of these words needs the guarded form; a leading
  // IGNORE, for example, would otherwise be read as the flag. After INTO and its target the
  // optional words are over, so the data is written as it is.
  if (!s.into && s.data.kind == Data::Kind::SingleExpression && leads_with_word(s.data.value, kWords))
    fmt_after_words(s.data.value, w, kWords);
  else
    w.write(s.data.to_string());
  fmt_data(s.update, w);
  fmt_clause(s.output, w);
  // As in CREATE, VERSION goes before TIMEOUT, while the hash takes it last, in field order.
  fmt_clause(s.version, w);
  fmt_clause(s.timeout, w);
  if (s.parallel) w.write(" PARALLEL");
}

// ---- RELATE

bool node_eq(const RelateStatement& a, const RelateStatement& b) {
  return a.only == b.only && a.kind.eq(b.kind) && a.from.eq(b.from) && a.with.eq(b.with) &&
         a.uniq == b.uniq && node_eq_data(a.data, b.data) && opt_eq(a.output, b.output) &&
         opt_eq(a.timeout, b.timeout) && a.parallel == b.parallel;
}

void node_hash(const RelateStatement& s, NodeHasher& h) {
  h.add(s.only);
  hash_value(s.kind, h);
  hash_value(s.from, h);
  hash_value(s.with, h);
  h.add(s.uniq);
  hash_opt(s.data, h);
  hash_opt(s.output, h);
  hash_opt(s.timeout, h);
  h.add(s.parallel);
}

void node_fmt(const RelateStatement& s, SqlWriter& w) {
  w.write("RELATE");
  if (s.only) w.write(" ONLY");
  w.write(" ");
  // Only the left side can be confused with the optional ONLY. The text runs from, kind, with,
  // unlike the field order: from a, kind b and with c give "RELATE a -> b -> c".
  fmt_after_words(s.from, w, {"ONLY"});
  w.write(" -> ");
  fmt_value(s.kind, w);
  w.write(" -> ");
  fmt_value(s.with, w);
  if (s.uniq) w.write(" UNIQUE");
  fmt_data(s.data, w);
  fmt_clause(s.output, w);
  fmt_clause(s.timeout, w);
  if (s.parallel) w.write(" PARALLEL");
}

// ---- SELECT

bool node_eq(const SelectStatement& a, const SelectStatement& b) {
  // tempfiles counts here and in the hash but is not printed, so two SELECTs with the same text
  // can still be unequal.
  return node_eq(a.expr, b.expr) && idioms_eq(a.omit, b.omit) && a.only == b.only &&
         values_list_eq(a.what, b.what) && with_eq(a.with, b.with) && opt_eq(a.cond, b.cond) &&
         opt_eq(a.split, b.split) && opt_eq(a.group, b.group) && opt_eq(a.order, b.order) &&
         opt_eq(a.limit, b.limit) && opt_eq(a.start, b.start) && data_fetchs_eq(a.fetch, b.fetch) &&
         opt_eq(a.version, b.version) && opt_eq(a.timeout, b.timeout) &&
         a.parallel == b.parallel && opt_eq(a.explain, b.explain) && a.tempfiles == b.tempfiles;
}

void node_hash(const SelectStatement& s, NodeHasher& h) {
  node_hash(s.expr, h);
  // The presence flag comes before the count, so an absent list feeds 0 and an empty one feeds 1,
  // 0, in line with idioms_eq, which treats the two as different.
  h.add(s.omit ? 1 : 0);
  if (s.omit) {
    h.add(s.omit->size());
    for (const Idiom& i : *s.omit) node_hash(i, h);
  }
  h.add(s.only);
  hash_values_list(s.what, h);
  hash_with(s.with, h);
  hash_opt(s.cond, h);
  hash_opt(s.split, h);
  hash_opt(s.group, h);
  hash_opt(s.order, h);
  hash_opt(s.limit, h);
  hash_opt(s.start, h);
  h.add(s.fetch ? 1 : 0);
  if (s.fetch) {
    h.add(s.fetch->size());
    for (const Fetch& f : *s.fetch) hash_value(f.value, h);
  }
  hash_opt(s.version, h);
  hash_opt(s.timeout, h);
  h.add(s.parallel);
  hash_opt(s.explain, h);
  h.add(s.tempfiles);
}

// TEMPFILES is an execution hint and never part of the text.
void node_fmt(const SelectStatement& s, SqlWriter& w) {
  w.write("SELECT ");
  node_fmt(s.expr, w);
  if (s.omit) {
    w.write(" OMIT ");
    for (size_t i = 0; i < s.omit->size(); ++i) {
      if (i) w.write(", ");
      node_fmt((*s.omit)[i], w);
    }
  }
  w.write(" FROM");
  if (s.only) w.write(" ONLY");
  w.write(" ");
  fmt_targets(s.what, w);
  fmt_with(s.with, w);
  fmt_clause(s.cond, w);
  fmt_clause(s.split, w);
  fmt_clause(s.group, w);
  // ORDER and FETCH have formatters of their own instead of going through fmt_clause, so the
  // separating blank is written here.
  if (s.order) {
    w.write(" ");
    fmt_order_clause(*s.order, w);
  }
  fmt_clause(s.limit, w);
  fmt_clause(s.start, w);
  if (s.fetch) {
    w.write(" ");
    fmt_fetch_clause(*s.fetch, w);
  }
  fmt_clause(s.version, w);
  fmt_clause(s.timeout, w);
  if (s.parallel) w.write(" PARALLEL");
  fmt_clause(s.explain, w);
}

// Only the fields, targets and WHERE make a SELECT a write. A writing
// sub-query in LIMIT, START, VERSION or FETCH runs in the read-only
// transaction of the statement and is refused there, never committed.
bool is_write(const SelectStatement& s) {
  // Stops at the first writing expression. A field of another kind is passed over without looking
  // at its expr.
  for (const Field& f : s.expr.fields)
    if (f.kind == Field::Kind::Single && is_write(f.expr)) return true;
  for (const Value& v : s.what)
    if (is_write(v)) return true;
  // Without a WHERE clause the answer is false at this point, since neither the fields nor the
  // targets write.
  return s.cond && is_write(s.cond->value);
}

// ---- UPDATE and UPSERT

bool node_eq(const UpdateStatement& a, const UpdateStatement& b) { return update_like_eq(a, b); }
void node_hash(const UpdateStatement& s, NodeHasher& h) { update_like_hash(s, h); }
void node_fmt(const UpdateStatement& s, SqlWriter& w) { update_like_fmt("UPDATE", s, w); }

bool node_eq(const UpsertStatement& a, const UpsertStatement& b) { return update_like_eq(a, b); }
void node_hash(const UpsertStatement& s, NodeHasher& h) { update_like_hash(s, h); }
void node_fmt(const UpsertStatement& s, SqlWriter& w) { update_like_fmt("UPSERT", s, w); }

}  // namespace qlr::engine::sql
