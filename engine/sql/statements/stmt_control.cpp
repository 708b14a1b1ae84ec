/*
 * Compares, hashes and renders the control statements, such as IF, FOR, LET, LIVE and INFO, and
 * tests some of them for writes and closures. The three node operations of a statement have to
 * change together: whatever node_hash takes in must be equal when node_eq calls two statements
 * equal, while node_fmt may leave out state that the text has no place for. Small helpers give
 * optional values and FETCH lists the same treatment wherever they occur. The write and closure
 * tests at the end answer for a statement with its nested values and blocks.
 */
#include "engine/sql/statements/stmt_control.h"

#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/text/render_clauses.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_ops.h"
#include "engine/sql/visit/visit_closures.h"

namespace qlr::engine::sql {

namespace {

bool control_opt_value_eq(const std::optional<Value>& a, const std::optional<Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  // The presence test above has already matched, so b holds a value whenever a does.
  return !a || a->eq(*b);
}

// An absent list and a present but empty one are different here, and the order of the entries
// counts.
bool fetchs_eq(const std::optional<Fetchs>& a, const std::optional<Fetchs>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i)
    if (!(*a)[i].value.eq((*b)[i].value)) return false;
  return true;
}

void control_hash_opt_value(const std::optional<Value>& v, NodeHasher& h) {
  // The presence flag goes in first, so that an absent value still leaves a mark and cannot run
  // together with the field hashed after it.
  h.add(v.has_value());
  if (v) hash_value(*v, h);
}

void hash_fetchs(const std::optional<Fetchs>& f, NodeHasher& h) {
  h.add(f.has_value());
  if (!f) return;
  // The length separates the entries from whatever the caller hashes next. An absent list feeds
  // only false, an empty one true and then 0, in step with fetchs_eq.
  h.add(f->size());
  for (const auto& x : *f) hash_value(x.value, h);
}

void fmt_fetchs(const Fetchs& f, SqlWriter& w) {
  // Callers write just a blank before this, so the FETCH keyword has to come from render_fetchs.
  w.write(render_text([&](TextSink& s) { return render_fetchs(f, s); }));
}

void fmt_ident(std::string_view name, SqlWriter& w) { w.write(escape_ident(name)); }

void fmt_param(std::string_view name, SqlWriter& w) {
  // Going through a parameter value gives the names in FOR and LET the same spelling as a
  // parameter inside an expression.
  fmt_value(Value::param(std::string(name)), w);
}

}  // namespace

// Draws two fresh random UUIDs on each call. Since node_eq compares both, two statements built
// from the same parts are not equal; copy a statement to keep its identity. The auth and session
// members stay as the record initialises them.
LiveStatement LiveStatement::from_parts(Fields expr, Value what, std::optional<Cond> cond,
                                        std::optional<Fetchs> fetch) {
  LiveStatement s;
  s.id = Uuid::v4();
  s.node = Uuid::v4();
  s.expr = std::move(expr);
  s.what = std::move(what);
  s.cond = std::move(cond);
  s.fetch = std::move(fetch);
  return s;
}

// ---- ANALYZE

bool node_eq(const AnalyzeStatement& a, const AnalyzeStatement& b) {
  return a.table == b.table && a.index == b.index;
}
void node_hash(const AnalyzeStatement& s, NodeHasher& h) {
  h.add_text(s.table);
  h.add_text(s.index);
}
void node_fmt(const AnalyzeStatement& s, SqlWriter& w) {
  w.write("ANALYZE INDEX ");
  fmt_ident(s.index, w);
  w.write(" ON ");
  fmt_ident(s.table, w);
}

// ---- The statements without fields

bool node_eq(const BeginStatement&, const BeginStatement&) { return true; }
// The field-less statements feed nothing, so their hashes cannot tell BEGIN from COMMIT; the code
// that hashes the enclosing node has to add which kind it holds.
void node_hash(const BeginStatement&, NodeHasher&) {}
void node_fmt(const BeginStatement&, SqlWriter& w) { w.write("BEGIN TRANSACTION"); }

bool node_eq(const BreakStatement&, const BreakStatement&) { return true; }
void node_hash(const BreakStatement&, NodeHasher&) {}
void node_fmt(const BreakStatement&, SqlWriter& w) { w.write("BREAK"); }

bool node_eq(const ContinueStatement&, const ContinueStatement&) { return true; }
void node_hash(const ContinueStatement&, NodeHasher&) {}
void node_fmt(const ContinueStatement&, SqlWriter& w) { w.write("CONTINUE"); }

bool node_eq(const CancelStatement&, const CancelStatement&) { return true; }
void node_hash(const CancelStatement&, NodeHasher&) {}
void node_fmt(const CancelStatement&, SqlWriter& w) { w.write("CANCEL TRANSACTION"); }

bool node_eq(const CommitStatement&, const CommitStatement&) { return true; }
void node_hash(const CommitStatement&, NodeHasher&) {}
void node_fmt(const CommitStatement&, SqlWriter& w) { w.write("COMMIT TRANSACTION"); }

// ---- FOR

bool node_eq(const ForeachStatement& a, const ForeachStatement& b) {
  return a.param == b.param && a.range.eq(b.range) && node_eq(a.block, b.block);
}
void node_hash(const ForeachStatement& s, NodeHasher& h) {
  h.add_text(s.param);
  hash_value(s.range, h);
  node_hash(s.block, h);
}
void node_fmt(const ForeachStatement& s, SqlWriter& w) {
  w.write("FOR ");
  fmt_param(s.param, w);
  w.write(" IN ");
  fmt_value(s.range, w);
  w.write(" ");
  // No braces are written here; the block's own formatter has to supply them.
  node_fmt(s.block, w);
}

// ---- IF

bool node_eq(const IfelseStatement& a, const IfelseStatement& b) {
  // Must come before the loop, which indexes b by the length of a.
  if (a.exprs.size() != b.exprs.size()) return false;
  for (size_t i = 0; i < a.exprs.size(); ++i)
    if (!a.exprs[i].first.eq(b.exprs[i].first) || !a.exprs[i].second.eq(b.exprs[i].second))
      return false;
  return control_opt_value_eq(a.close, b.close);
}
void node_hash(const IfelseStatement& s, NodeHasher& h) {
  // The branch count fixes where the condition and body pairs end and the closing ELSE begins.
  h.add(s.exprs.size());
  for (const auto& [c, v] : s.exprs) {
    hash_value(c, h);
    hash_value(v, h);
  }
  control_hash_opt_value(s.close, h);
}
void node_fmt(const IfelseStatement& s, SqlWriter& w) {
  // The brace form only reads back when every body is a block, and not
  // where an outer IF's ELSE follows: without an ELSE of its own it would
  // take that one.
  bool blocks = (!s.close || s.close->is(ValueKind::Block)) && !w.closes_if(&s);
  // One body that is not a block moves the whole statement to the THEN form. With a block in the
  // first branch and the plain value 2 in the second, blocks ends false and the text runs IF a
  // THEN {...} ELSE IF b THEN 2 END.
  for (const auto& e : s.exprs) blocks = blocks && e.second.is(ValueKind::Block);
  const bool pretty = w.pretty();
  for (size_t i = 0; i < s.exprs.size(); ++i) {
    // In pretty mode the blanks around bodies are left out, and the separation is left to
    // open_block and close_block.
    if (i) w.write(pretty ? "ELSE " : " ELSE ");
    w.write("IF ");
    fmt_value(s.exprs[i].first, w);
    if (!blocks) w.write(pretty ? " THEN" : " THEN ");
    // In the THEN form an ELSE follows every body but the last one without
    // a closing ELSE.
    const bool else_follows = !blocks && (i + 1 < s.exprs.size() || s.close);
    // With two branches and no closing ELSE, the first body has else_follows true (1 < 2) and the
    // second false (2 < 2 fails). A body with an ELSE after it goes through fmt_followed_by, so
    // that an IF nested at its end does not take that ELSE for its own.
    const auto body = [&] {
      if (else_follows) fmt_followed_by(s.exprs[i].second, Trailer::Else, w);
      else fmt_value(s.exprs[i].second, w);
    };
    if (pretty) {
      w.open_block();
      body();
      w.close_block();
    } else {
      if (blocks) w.write(" ");
      body();
    }
  }
  if (s.close) {
    if (pretty) {
      w.write("ELSE");
      w.open_block();
      fmt_value(*s.close, w);
      w.close_block();
    } else {
      w.write(" ELSE ");
      fmt_value(*s.close, w);
    }
  }
  // Closes the THEN form only; the brace form ends with its last block.
  if (!blocks) w.write(pretty ? "END" : " END");
}

// ---- INFO

bool node_eq(const InfoStatement& a, const InfoStatement& b) {
  return a.kind == b.kind && a.name == b.name && a.table == b.table &&
         control_opt_value_eq(a.version, b.version) && a.base == b.base && a.structured == b.structured;
}
void node_hash(const InfoStatement& s, NodeHasher& h) {
  h.add(static_cast<uint64_t>(s.kind));
  h.add_text(s.name);
  h.add_text(s.table);
  control_hash_opt_value(s.version, h);
  // The base is optional, so its presence is hashed before its kind and name.
  h.add(s.base.has_value());
  if (s.base) {
    h.add(static_cast<uint64_t>(s.base->kind));
    h.add_text(s.base->name);
  }
  h.add(s.structured);
}
void node_fmt(const InfoStatement& s, SqlWriter& w) {
  using K = InfoStatement::Kind;
  // Each case writes only the members its kind uses: the table name appears for INDEX alone and
  // the base for USER alone, though node_eq and node_hash take in both for every kind. A new kind
  // needs a case here, or its text would lack the INFO FOR head.
  switch (s.kind) {
    case K::Root: w.write("INFO FOR ROOT"); break;
    case K::Ns: w.write("INFO FOR NAMESPACE"); break;
    case K::Db: w.write("INFO FOR DATABASE"); break;
    case K::Tb:
      w.write("INFO FOR TABLE ");
      fmt_ident(s.name, w);
      break;
    case K::User:
      w.write("INFO FOR USER ");
      fmt_ident(s.name, w);
      if (s.base) {
        w.write(" ON ");
        w.write(s.base->to_string());
      }
      break;
    case K::Index:
      w.write("INFO FOR INDEX ");
      fmt_ident(s.name, w);
      w.write(" ON ");
      fmt_ident(s.table, w);
      break;
  }
  // VERSION is written for DATABASE and TABLE only. A version held by another kind still counts in
  // equality and hashing but does not show in the text.
  if (s.version && (s.kind == K::Db || s.kind == K::Tb)) {
    w.write(" VERSION ");
    fmt_value(*s.version, w);
  }
  if (s.structured) w.write(" STRUCTURE");
}

// ---- KILL and LIVE

bool node_eq(const KillStatement& a, const KillStatement& b) { return a.id.eq(b.id); }
void node_hash(const KillStatement& s, NodeHasher& h) { hash_value(s.id, h); }
void node_fmt(const KillStatement& s, SqlWriter& w) {
  w.write("KILL ");
  fmt_value(s.id, w);
}

bool node_eq(const LiveStatement& a, const LiveStatement& b) {
  // The presence of the two conditions is compared first, so b.cond is dereferenced only when both
  // are set. The ids take part, which makes two live queries with the same text different nodes.
  return a.id == b.id && a.node == b.node && node_eq(a.expr, b.expr) && a.what.eq(b.what) &&
         a.cond.has_value() == b.cond.has_value() && (!a.cond || a.cond->value.eq(b.cond->value)) &&
         fetchs_eq(a.fetch, b.fetch) &&
         // Equal authentications held apart are equal.
         (a.auth == b.auth || (a.auth && b.auth && *a.auth == *b.auth)) &&
         control_opt_value_eq(a.session, b.session);
}
void node_hash(const LiveStatement& s, NodeHasher& h) {
  h.add_text(s.id.to_string());
  h.add_text(s.node.to_string());
  node_hash(s.expr, h);
  hash_value(s.what, h);
  h.add(s.cond.has_value());
  if (s.cond) hash_value(s.cond->value, h);
  hash_fetchs(s.fetch, h);
  // Only the presence of the authentication is hashed. Hashing the pointer would break the match
  // with node_eq, which treats equal authentications at different addresses as equal. Statements
  // that differ only in the contents of auth therefore share a hash, and node_eq tells them apart.
  h.add(s.auth != nullptr);
  control_hash_opt_value(s.session, h);
}
// The id, node, auth and session are not part of the text, so the rendered statement does not
// identify one particular live query.
void node_fmt(const LiveStatement& s, SqlWriter& w) {
  w.write("LIVE SELECT ");
  // An empty projection is what DIFF reads to.
  if (s.expr.fields.empty()) {
    w.write("DIFF");
  } else {
    node_fmt(s.expr, w);
  }
  w.write(" FROM ");
  fmt_value(s.what, w);
  if (s.cond) {
    w.write(" WHERE ");
    fmt_value(s.cond->value, w);
  }
  if (s.fetch) {
    w.write(" ");
    fmt_fetchs(*s.fetch, w);
  }
}

// ---- OPTION

bool node_eq(const OptionStatement& a, const OptionStatement& b) {
  return a.name == b.name && a.what == b.what;
}
void node_hash(const OptionStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  h.add(s.what);
}
void node_fmt(const OptionStatement& s, SqlWriter& w) {
  w.write("OPTION ");
  fmt_ident(s.name, w);
  // True is the unwritten default: an option x reads OPTION x when set and OPTION x = FALSE when
  // not.
  if (!s.what) w.write(" = FALSE");
}

// ---- RETURN

bool node_eq(const OutputStatement& a, const OutputStatement& b) {
  return a.what.eq(b.what) && fetchs_eq(a.fetch, b.fetch);
}
void node_hash(const OutputStatement& s, NodeHasher& h) {
  hash_value(s.what, h);
  hash_fetchs(s.fetch, h);
}
void node_fmt(const OutputStatement& s, SqlWriter& w) {
  w.write("RETURN ");
  fmt_value(s.what, w);
  if (s.fetch) {
    w.write(" ");
    fmt_fetchs(*s.fetch, w);
  }
}

// ---- LET

bool node_eq(const SetStatement& a, const SetStatement& b) {
  return a.name == b.name && a.what.eq(b.what) && a.kind == b.kind;
}
void node_hash(const SetStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  hash_value(s.what, h);
  h.add(s.kind.has_value());
  // The kind is hashed as its text, so kinds that compare equal have to render alike.
  if (s.kind) h.add_text(s.kind->to_string());
}
void node_fmt(const SetStatement& s, SqlWriter& w) {
  w.write("LET ");
  fmt_param(s.name, w);
  if (s.kind) {
    w.write(": ");
    w.write(s.kind->to_string());
  }
  w.write(" = ");
  fmt_value(s.what, w);
}

// ---- SHOW CHANGES

bool node_eq(const ShowStatement& a, const ShowStatement& b) {
  if (a.table != b.table || a.limit != b.limit || a.since.kind != b.since.kind) return false;
  // Only the member that the kind selects is compared. Two statements since versionstamp 5 are
  // equal even if their unused timestamps differ, and node_hash skips the unused member for the
  // same reason.
  return a.since.kind == ShowSince::Kind::Timestamp ? a.since.timestamp == b.since.timestamp
                                                    : a.since.versionstamp == b.since.versionstamp;
}
void node_hash(const ShowStatement& s, NodeHasher& h) {
  h.add(s.table.has_value());
  if (s.table) h.add_text(*s.table);
  h.add(static_cast<uint64_t>(s.since.kind));
  if (s.since.kind == ShowSince::Kind::Timestamp) {
    hash_value(Value(s.since.timestamp), h);
  } else {
    h.add(s.since.versionstamp);
  }
  h.add(s.limit.has_value());
  if (s.limit) h.add(*s.limit);
}
void node_fmt(const ShowStatement& s, SqlWriter& w) {
  w.write("SHOW CHANGES FOR");
  if (s.table) {
    w.write(" TABLE ");
    fmt_ident(*s.table, w);
  } else {
    w.write(" DATABASE");
  }
  w.write(" SINCE ");
  if (s.since.kind == ShowSince::Kind::Timestamp) {
    fmt_value(Value(s.since.timestamp), w);
  } else {
    w.write(std::to_string(s.since.versionstamp));
  }
  // A table t, versionstamp 5 and limit 10 give SHOW CHANGES FOR TABLE t SINCE 5 LIMIT 10; without
  // a table the text names DATABASE instead.
  if (s.limit) w.write(" LIMIT " + std::to_string(*s.limit));
}

// ---- SLEEP and THROW

bool node_eq(const SleepStatement& a, const SleepStatement& b) { return a.duration == b.duration; }
void node_hash(const SleepStatement& s, NodeHasher& h) {
  // Seconds alone would give durations that differ only in their nanoseconds the same hash.
  h.add(s.duration.secs());
  h.add(s.duration.nanos());
}
void node_fmt(const SleepStatement& s, SqlWriter& w) {
  w.write("SLEEP ");
  w.write(s.duration.to_string());
}

bool node_eq(const ThrowStatement& a, const ThrowStatement& b) { return a.error.eq(b.error); }
void node_hash(const ThrowStatement& s, NodeHasher& h) { hash_value(s.error, h); }
void node_fmt(const ThrowStatement& s, SqlWriter& w) {
  w.write("THROW ");
  fmt_value(s.error, w);
}

// ---- USE

bool node_eq(const UseStatement& a, const UseStatement& b) { return a.ns == b.ns && a.db == b.db; }
void node_hash(const UseStatement& s, NodeHasher& h) {
  // The flags keep the two names apart: NS a feeds true, a, false, while DB a feeds false, true,
  // a.
  h.add(s.ns.has_value());
  if (s.ns) h.add_text(*s.ns);
  h.add(s.db.has_value());
  if (s.db) h.add_text(*s.db);
}
void node_fmt(const UseStatement& s, SqlWriter& w) {
  w.write("USE");
  // Either part may be absent, and the one left out is simply not mentioned; with neither, the
  // text is the bare USE.
  if (s.ns) {
    w.write(" NS ");
    fmt_ident(*s.ns, w);
  }
  if (s.db) {
    w.write(" DB ");
    fmt_ident(*s.db, w);
  }
}

// ---- REBUILD

bool node_eq(const RebuildStatement& a, const RebuildStatement& b) {
  return a.index.name == b.index.name && a.index.what == b.index.what &&
         a.index.if_exists == b.index.if_exists;
}
void node_hash(const RebuildStatement& s, NodeHasher& h) {
  h.add_text(s.index.name);
  h.add_text(s.index.what);
  h.add(s.index.if_exists);
}
void node_fmt(const RebuildStatement& s, SqlWriter& w) {
  w.write("REBUILD INDEX");
  // The guard stands between the keyword and the name, as in REBUILD INDEX IF EXISTS i ON t.
  if (s.index.if_exists) w.write(" IF EXISTS");
  w.write(" ");
  fmt_ident(s.index.name, w);
  w.write(" ON ");
  fmt_ident(s.index.what, w);
}

// ---- Write and closure tests

// The closure scan of the visitor, so that every check sees the same nodes.
#define QLR_HAS_CLOSURES(Type, walk)    \
  bool has_closures(const Type& s) {    \
    visit::ClosureFinder finder;        \
    (void)visit::walk(finder, s);       \
    return finder.found;                \
  }
// Each line defines one has_closures overload. The walk's return value is dropped because the
// answer is collected in finder.found, so the walk function named here has to be the one for that
// statement type.
QLR_HAS_CLOSURES(OutputStatement, walk_output_statement)
QLR_HAS_CLOSURES(SetStatement, walk_set_statement)
QLR_HAS_CLOSURES(ThrowStatement, walk_throw_statement)
QLR_HAS_CLOSURES(ForeachStatement, walk_foreach_statement)
QLR_HAS_CLOSURES(IfelseStatement, walk_ifelse_statement)
#undef QLR_HAS_CLOSURES

bool is_write(const ForeachStatement& s) {
  // The range counts as well as the body: a loop over the result of a writing expression is a
  // write even if its block only reads.
  if (is_write(s.range)) return true;
  return writeable(s.block);
}
bool is_write(const IfelseStatement& s) {
  // Conditions and bodies both count, whichever branch would run, so an IF whose only write sits
  // in its closing ELSE is still a write.
  for (const auto& [cond, body] : s.exprs)
    if (is_write(cond) || is_write(body)) return true;
  return s.close && is_write(*s.close);
}
// The FETCH list is not examined; the returned value alone decides.
bool is_write(const OutputStatement& s) { return is_write(s.what); }
bool is_write(const SetStatement& s) { return is_write(s.what); }

}  // namespace qlr::engine::sql
