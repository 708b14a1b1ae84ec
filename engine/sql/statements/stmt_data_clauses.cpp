/*
 * Compares, hashes and writes the optional clauses that data statements share. Equality and
 * hashing look through the small clause records to the values, idioms or durations inside. Writing
 * mostly wraps the SqlWriter in a local sink and hands the value to a shared clause renderer, with
 * SPLIT and GROUP first flattened to plain idiom lists. RETURN and START step outside that path
 * when the leading text of their value would read back as one of the clause's own words.
 */
#include "engine/sql/statements/stmt_data_clauses.h"

#include "engine/sql/value/node_ops.h"
#include "engine/sql/text/pretty.h"
#include "engine/sql/text/render_clauses.h"
#include "engine/sql/statements/stmt_data_leading.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

// The clause renderers write to a text sink; statements write to a
// SqlWriter, which never fails.
class WriterSink final : public TextSink {
 public:
  // Keeps a reference to the writer and does not own it, so a sink must not outlive the writer.
  // The functions below build one on the stack for a single render call.
  explicit WriterSink(SqlWriter& w) : w_(w) {}
  FmtResult write_str(std::string_view text) override {
    w_.write(text);
    // Reporting success here is what lets the callers discard the renderers' results with a void
    // cast.
    return {};
  }

 private:
  SqlWriter& w_;
};

// Order counts: the lists `a, b` and `b, a` are unequal. The size test comes first because the
// loop indexes both lists by the length of the first.
bool idiom_lists_eq(const std::vector<Idiom>& a, const std::vector<Idiom>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!node_eq(a[i], b[i])) return false;
  return true;
}

void hash_idioms(const std::vector<Idiom>& list, NodeHasher& h) {
  // The length goes in ahead of the items, so the end of the list is marked for whatever is hashed
  // next.
  h.add(list.size());
  for (const Idiom& i : list) node_hash(i, h);
}

}  // namespace

std::vector<Idiom> idioms_of(const Splits& s) {
  std::vector<Idiom> out;
  out.reserve(s.list.size());
  for (const Split& x : s.list) out.push_back(x.value);
  return out;
}

std::vector<Idiom> idioms_of(const Groups& g) {
  std::vector<Idiom> out;
  out.reserve(g.list.size());
  for (const Group& x : g.list) out.push_back(x.value);
  return out;
}

bool node_eq(const Output& a, const Output& b) {
  // The projection counts only for the Fields kind; anything left in `fields` under a unit form is
  // ignored here, and node_hash skips it too so that the two agree.
  return a.kind == b.kind && (a.kind != Output::Kind::Fields || node_eq(a.fields, b.fields));
}
bool node_eq(const Cond& a, const Cond& b) { return a.value.eq(b.value); }
bool node_eq(const Splits& a, const Splits& b) { return idiom_lists_eq(idioms_of(a), idioms_of(b)); }
bool node_eq(const Groups& a, const Groups& b) { return idiom_lists_eq(idioms_of(a), idioms_of(b)); }
bool node_eq(const Limit& a, const Limit& b) { return a.value.eq(b.value); }
bool node_eq(const Start& a, const Start& b) { return a.value.eq(b.value); }
bool node_eq(const Version& a, const Version& b) { return a.value.eq(b.value); }
bool node_eq(const Timeout& a, const Timeout& b) { return a.value == b.value; }
bool node_eq(const Explain& a, const Explain& b) { return a.full == b.full; }

void node_hash(const Output& c, NodeHasher& h) {
  h.add(static_cast<uint64_t>(c.kind));
  if (c.kind == Output::Kind::Fields) node_hash(c.fields, h);
}
void node_hash(const Cond& c, NodeHasher& h) { hash_value(c.value, h); }
void node_hash(const Splits& c, NodeHasher& h) { hash_idioms(idioms_of(c), h); }
void node_hash(const Groups& c, NodeHasher& h) { hash_idioms(idioms_of(c), h); }
void node_hash(const Limit& c, NodeHasher& h) { hash_value(c.value, h); }
void node_hash(const Start& c, NodeHasher& h) { hash_value(c.value, h); }
void node_hash(const Version& c, NodeHasher& h) { hash_value(c.value, h); }
void node_hash(const Timeout& c, NodeHasher& h) {
  h.add(c.value.secs());
  h.add(c.value.nanos());
}
void node_hash(const Explain& c, NodeHasher& h) { h.add(c.full ? 1 : 0); }

void node_fmt(const Output& c, SqlWriter& w) {
  w.write("RETURN ");
  switch (c.kind) {
    case Output::Kind::None: w.write("NONE"); return;
    case Output::Kind::Null: w.write("NULL"); return;
    case Output::Kind::Diff: w.write("DIFF"); return;
    case Output::Kind::After: w.write("AFTER"); return;
    case Output::Kind::Before: w.write("BEFORE"); return;
    case Output::Kind::Fields: {
      const auto& list = c.fields.fields;
      // The value form puts VALUE before the expression, so a leading NONE or NULL cannot be
      // mistaken there and needs no parentheses.
      bool value_form = c.fields.single && list.size() == 1 && list[0].kind != Field::Kind::All;
      // A first field that begins with NONE or NULL would read back as the
      // unit form of the clause.
      if (!value_form && !list.empty() && list[0].kind == Field::Kind::Single &&
          starts_with_none_or_null(list[0].expr)) {
        // With the fields `NONE + 1 AS x, b` this branch writes `RETURN (NONE + 1) AS x, b`.
        w.write("(");
        fmt_value(list[0].expr, w);
        w.write(")");
        if (list[0].alias) {
          w.write(" AS ");
          node_fmt(*list[0].alias, w);
        }
        // Only the first field can clash with a unit form, so the others go through the ordinary
        // list writer. The empty check comes before the comma to avoid a dangling one.
        Fields rest;
        rest.fields.assign(list.begin() + 1, list.end());
        if (rest.fields.empty()) return;
        w.write(", ");
        node_fmt(rest, w);
        return;
      }
      WriterSink sink(w);
      (void)render_fields(c.fields, sink);
      return;
    }
  }
}

void node_fmt(const Cond& c, SqlWriter& w) {
  WriterSink sink(w);
  (void)render_cond(c.value, sink);
}

void node_fmt(const Splits& c, SqlWriter& w) {
  WriterSink sink(w);
  auto list = idioms_of(c);
  (void)render_splits(list, sink);
}

void node_fmt(const Groups& c, SqlWriter& w) {
  WriterSink sink(w);
  auto list = idioms_of(c);
  (void)render_groups(list, sink);
}

void node_fmt(const Limit& c, SqlWriter& w) {
  WriterSink sink(w);
  (void)render_limit(c.value, sink);
}

// START's optional AT would swallow a leading field named `at`.
void node_fmt(const Start& c, SqlWriter& w) {
  // A value written `at.x` comes out as START `at`.x, with only the leading name quoted.
  if (leads_with_word(c.value, {"AT"})) {
    w.write("START ");
    fmt_after_words(c.value, w, {"AT"});
    return;
  }
  WriterSink sink(w);
  (void)render_start(c.value, sink);
}

void node_fmt(const Version& c, SqlWriter& w) {
  WriterSink sink(w);
  (void)render_version(c.value, sink);
}

void node_fmt(const Timeout& c, SqlWriter& w) {
  WriterSink sink(w);
  (void)render_timeout(c.value, sink);
}

void fmt_order_clause(const Ordering& o, SqlWriter& w) {
  WriterSink sink(w);
  (void)render_ordering(o, sink);
}

void fmt_fetch_clause(const Fetchs& f, SqlWriter& w) {
  WriterSink sink(w);
  (void)render_fetchs(f, sink);
}

void node_fmt(const Explain& c, SqlWriter& w) {
  WriterSink sink(w);
  (void)render_explain(c.full, sink);
}

}  // namespace qlr::engine::sql
