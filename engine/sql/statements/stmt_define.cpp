/*
 * Compares, hashes and writes the DEFINE statements, and derives the definitions of a field's
 * nested elements. DefineStatement is a variant of boxes: its three functions visit the active box
 * and pass the content to the overload for that statement. The writers share helpers for the head,
 * comment, change feed and permissions, and their clause order is part of the SQL text. Hashes
 * leave out some members that equality compares, such as auth_limit and the table cache stamps, so
 * an equal hash does not prove two statements equal.
 */
#include "engine/sql/statements/stmt_define.h"

#include <algorithm>

#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/text/render_permissions.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

// Values are compared with `eq`, not `==`. Once the presence flags match, a filled `a` means `b`
// is filled too, so both dereferences are valid.
bool define_opt_eq(const std::optional<Value>& a, const std::optional<Value>& b) {
  return a.has_value() == b.has_value() && (!a || a->eq(*b));
}

// The same test for other types, with the comparison passed in by the caller.
template <class T, class Eq>
bool define_opt_eq(const std::optional<T>& a, const std::optional<T>& b, Eq eq) {
  return a.has_value() == b.has_value() && (!a || eq(*a, *b));
}

void define_hash_opt_text(const std::optional<std::string>& t, NodeHasher& h) {
  // The presence flag goes in first, so that an absent text and a present but empty one feed the
  // hasher differently.
  h.add(t.has_value());
  if (t) h.add_text(*t);
}

void define_hash_opt_value(const std::optional<Value>& v, NodeHasher& h) {
  h.add(v.has_value());
  if (v) hash_value(*v, h);
}

// Kinds, views and table types hash by their text: equal trees render alike.
void hash_kind(const Kind& k, NodeHasher& h) { h.add_text(k.to_string()); }

void hash_flags(bool if_not_exists, bool overwrite, NodeHasher& h) {
  h.add(if_not_exists);
  h.add(overwrite);
}

// The four operations go in by position, without names, so this order must stay fixed: the same
// permission on select or on update has to count as different input.
void define_hash_permissions(const Permissions& p, NodeHasher& h) {
  for (const Permission* x : {&p.select, &p.create, &p.update, &p.del}) node_hash(*x, h);
}

void hash_changefeed(const std::optional<ChangeFeed>& c, NodeHasher& h) {
  h.add(c.has_value());
  // An absent feed adds only its presence flag; the expiry is split into seconds and nanoseconds
  // so that its full precision counts.
  if (!c) return;
  h.add(c->expiry.secs());
  h.add(c->expiry.nanos());
  h.add(c->store_diff);
}

// The flags go between the keyword and the name, as in `DEFINE TABLE IF NOT EXISTS person`. The
// caller writes the blank before the name.
void write_head(SqlWriter& w, std::string_view keyword, bool if_not_exists, bool overwrite) {
  w.write(keyword);
  if (if_not_exists) w.write(" IF NOT EXISTS");
  if (overwrite) w.write(" OVERWRITE");
}

void write_comment(SqlWriter& w, const std::optional<std::string>& comment) {
  // The leading blank belongs to the clause, so a statement without a comment gets no stray blank.
  if (comment) w.write(" COMMENT " + quote_str(*comment));
}

// An expiry whose text is `3d`, with store_diff set, gives ` CHANGEFEED 3d INCLUDE ORIGINAL`.
void write_changefeed(SqlWriter& w, const ChangeFeed& c) {
  w.write(" CHANGEFEED " + c.expiry.to_string());
  if (c.store_diff) w.write(" INCLUDE ORIGINAL");
}

// A custom function path: each `::` segment as a bare identifier, so that a
// segment needing backticks reads back as the same name.
std::string function_path(std::string_view name) { return escape_path(name); }

// The clause after the separator that pretty text puts on its own line one
// level deeper; compact text has one blank.
template <class F>
void write_permissions_clause(SqlWriter& w, F&& body) {
  if (w.pretty()) {
    w.open_block();
    body();
    w.close_block();
  } else {
    w.write(" ");
    body();
  }
}

// A line break at the current depth.
void line_break(SqlWriter& w) {
  w.open_block();
  w.close_block();
}

// The PERMISSIONS clause. Compact text is the shared renderer's; pretty text
// gives each FOR group its own line and each condition a deeper one, as the
// shared renderer does under its own pretty mode. `alternate` leaves the
// delete operation out of the groups.
void write_permissions(SqlWriter& w, const Permissions& p, bool alternate) {
  if (!w.pretty()) {
    w.write(render_permissions_text(p, alternate));
    return;
  }
  // The two arrays run in parallel, and delete must stay last: the alternate form drops it by
  // stopping the loop at three.
  const Permission* all[] = {&p.select, &p.create, &p.update, &p.del};
  const char* names[] = {"select", "create", "update", "delete"};
  // Looks at all four operations, also under `alternate`. With select, create and update at Full
  // but delete at None, the short form is not used and a `FOR select, create, update` group is
  // written.
  auto every = [&](Permission::Kind k) {
    for (const Permission* x : all)
      if (x->kind != k) return false;
    return true;
  };
  w.write("PERMISSIONS");
  if (every(Permission::Kind::None)) return w.write(" NONE");
  if (every(Permission::Kind::Full)) return w.write(" FULL");
  // Each group holds the first permission of its sort and the joined operation names. Select Full,
  // create None and update Full give two groups, `select, update` and `create`, in order of first
  // appearance.
  std::vector<std::pair<const Permission*, std::string>> groups;
  for (size_t i = 0; i < (alternate ? 3 : 4); ++i) {
    // Grouped as the compact renderer groups them: by the "=" of conditions.
    auto same = [&](const auto& g) {
      // Kinds must match, and conditions are compared only for Specific. A candidate is checked
      // against the group's first member alone, which stands for the whole group.
      return g.first->kind == all[i]->kind &&
             (g.first->kind != Permission::Kind::Specific || g.first->cond.equal(all[i]->cond));
    };
    auto it = std::find_if(groups.begin(), groups.end(), same);
    if (it == groups.end()) {
      groups.emplace_back(all[i], names[i]);
    } else {
      it->second += std::string(", ") + names[i];
    }
  }
  w.open_block();
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    // Breaks go between groups only; the block opened above has already put the first group on its
    // own line.
    if (gi) line_break(w);
    w.write("FOR " + groups[gi].second);
    const Permission& perm = *groups[gi].first;
    if (perm.kind == Permission::Kind::Specific) {
      // A condition gets a deeper block of its own, while NONE and FULL stay on the line of their
      // FOR.
      w.open_block();
      node_fmt(perm, w);
      w.close_block();
    } else {
      w.write(" ");
      node_fmt(perm, w);
    }
  }
  w.close_block();
}

// For statements with one permission instead of one per operation: there are no FOR groups, and
// the permission's own text follows the keyword.
void write_single_permission(SqlWriter& w, const Permission& p) {
  write_permissions_clause(w, [&] {
    w.write("PERMISSIONS ");
    node_fmt(p, w);
  });
}

}  // namespace

// Spreads one permission over select, create, update and delete.
Permissions permissions_all(const Permission& p) { return Permissions{p, p, p, p}; }

// Gives the text that follows ON DELETE. The field writer calls this only for the fixed words and
// writes a custom action through its own SqlWriter, so that the action follows that writer's mode.
std::string ReferenceDeleteStrategy::to_string() const {
  switch (kind) {
    case Kind::Reject: return "REJECT";
    case Kind::Ignore: return "IGNORE";
    case Kind::Cascade: return "CASCADE";
    case Kind::Unset: return "UNSET";
    case Kind::Custom: return "THEN " + custom.to_sql();
  }
  return "";
}

bool node_eq(const ChangeFeed& a, const ChangeFeed& b) {
  return a.expiry == b.expiry && a.store_diff == b.store_diff;
}

bool node_eq(const Reference& a, const Reference& b) {
  const auto& x = a.on_delete;
  const auto& y = b.on_delete;
  // The custom action matters only when the kind is Custom; for the other kinds a leftover value
  // is ignored.
  return x.kind == y.kind && (x.kind != ReferenceDeleteStrategy::Kind::Custom || x.custom.eq(y.custom));
}

// ---- The union

bool node_eq(const DefineStatement& a, const DefineStatement& b) {
  // The index check must come first: std::get below throws when the other variant holds a
  // different alternative.
  if (a.body.index() != b.body.index()) return false;
  return std::visit(
      [&]<class T>(const Box<T>& x) {
        const Box<T>& y = std::get<Box<T>>(b.body);
        // Boxes that compare equal are settled without looking inside. Otherwise both must be
        // filled before their contents are compared, so an empty box is never dereferenced and
        // differs from a filled one.
        return x == y || (x && y && node_eq(*x, *y));
      },
      a.body);
}

void node_hash(const DefineStatement& s, NodeHasher& h) {
  // The index separates statement types whose members would hash alike. An empty box adds nothing
  // beyond it.
  h.add(static_cast<uint64_t>(s.body.index()));
  std::visit(
      [&]<class T>(const Box<T>& x) {
        if (x) node_hash(*x, h);
      },
      s.body);
}

void node_fmt(const DefineStatement& s, SqlWriter& w) {
  std::visit(
      [&]<class T>(const Box<T>& x) {
        // An empty box writes no text at all.
        if (x) node_fmt(*x, w);
      },
      s.body);
}

// ---- NAMESPACE and DATABASE

bool node_eq(const DefineNamespaceStatement& a, const DefineNamespaceStatement& b) {
  return a.id == b.id && a.name == b.name && a.comment == b.comment && a.if_not_exists == b.if_not_exists &&
         a.overwrite == b.overwrite;
}

void node_hash(const DefineNamespaceStatement& s, NodeHasher& h) {
  // A missing id and an id of zero hash alike; node_eq still tells them apart.
  h.add(s.id.value_or(0));
  h.add_text(s.name);
  define_hash_opt_text(s.comment, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
}

// The id is compared and hashed but never written, so two namespaces that differ only in id have
// the same text.
void node_fmt(const DefineNamespaceStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE NAMESPACE", s.if_not_exists, s.overwrite);
  w.write(" " + escape_ident(s.name));
  write_comment(w, s.comment);
}

bool node_eq(const DefineDatabaseStatement& a, const DefineDatabaseStatement& b) {
  return a.id == b.id && a.name == b.name && a.comment == b.comment &&
         define_opt_eq(a.changefeed, b.changefeed,
                [](const ChangeFeed& x, const ChangeFeed& y) { return node_eq(x, y); }) &&
         a.if_not_exists == b.if_not_exists && a.overwrite == b.overwrite;
}

void node_hash(const DefineDatabaseStatement& s, NodeHasher& h) {
  h.add(s.id.value_or(0));
  h.add_text(s.name);
  define_hash_opt_text(s.comment, h);
  hash_changefeed(s.changefeed, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
}

// The comment comes before the change feed, the same order as in DEFINE TABLE.
void node_fmt(const DefineDatabaseStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE DATABASE", s.if_not_exists, s.overwrite);
  w.write(" " + escape_ident(s.name));
  write_comment(w, s.comment);
  if (s.changefeed) write_changefeed(w, *s.changefeed);
}

// ---- FUNCTION

bool node_eq(const DefineFunctionStatement& a, const DefineFunctionStatement& b) {
  // The size test guards the indexing below. Arguments are compared by position, name and kind, so
  // swapping two of them makes a different function.
  if (a.args.size() != b.args.size()) return false;
  for (size_t i = 0; i < a.args.size(); ++i)
    if (a.args[i].first != b.args[i].first || !(a.args[i].second == b.args[i].second)) return false;
  return a.name == b.name && node_eq(a.block, b.block) && a.comment == b.comment &&
         node_eq(a.permissions, b.permissions) && a.if_not_exists == b.if_not_exists &&
         a.overwrite == b.overwrite &&
         define_opt_eq(a.returns, b.returns, [](const Kind& x, const Kind& y) { return x == y; }) &&
         a.auth_limit == b.auth_limit;
}

// auth_limit is compared in node_eq but not hashed, so functions that differ only there share a
// hash.
void node_hash(const DefineFunctionStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  h.add(s.args.size());
  for (const auto& [name, kind] : s.args) {
    h.add_text(name);
    hash_kind(kind, h);
  }
  node_hash(s.block, h);
  define_hash_opt_text(s.comment, h);
  node_hash(s.permissions, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
  h.add(s.returns.has_value());
  if (s.returns) hash_kind(*s.returns, h);
}

// A function `a::b` with one argument `x` of kind int and a return kind int starts `DEFINE
// FUNCTION fn::a::b($x: int) -> int ` and continues with its block.
void node_fmt(const DefineFunctionStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE FUNCTION", s.if_not_exists, s.overwrite);
  w.write(" fn::" + function_path(s.name) + "(");
  for (size_t i = 0; i < s.args.size(); ++i) {
    if (i) w.write(", ");
    w.write("$" + escape_ident(s.args[i].first) + ": " + s.args[i].second.to_string());
  }
  w.write(") ");
  if (s.returns) w.write("-> " + s.returns->to_string() + " ");
  node_fmt(s.block, w);
  write_comment(w, s.comment);
  write_single_permission(w, s.permissions);
}

// ---- ANALYZER

bool node_eq(const DefineAnalyzerStatement& a, const DefineAnalyzerStatement& b) {
  auto filters_eq = [](const std::vector<Filter>& x, const std::vector<Filter>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!node_eq(x[i], y[i])) return false;
    return true;
  };
  return a.name == b.name && a.function == b.function && a.tokenizers == b.tokenizers &&
         define_opt_eq(a.filters, b.filters, filters_eq) && a.comment == b.comment &&
         a.if_not_exists == b.if_not_exists && a.overwrite == b.overwrite;
}

void node_hash(const DefineAnalyzerStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  define_hash_opt_text(s.function, h);
  // The presence flag keeps an absent list apart from an empty one, and the size marks where the
  // tokenizers end and the filters' input begins.
  h.add(s.tokenizers.has_value());
  if (s.tokenizers) {
    h.add(s.tokenizers->size());
    for (Tokenizer t : *s.tokenizers) h.add(static_cast<uint64_t>(t));
  }
  h.add(s.filters.has_value());
  if (s.filters) {
    h.add(s.filters->size());
    for (const Filter& f : *s.filters) node_hash(f, h);
  }
  define_hash_opt_text(s.comment, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
}

void node_fmt(const DefineAnalyzerStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE ANALYZER", s.if_not_exists, s.overwrite);
  w.write(" " + escape_ident(s.name));
  // The whole name is one identifier here (fn::`a::b`), unlike the path of
  // DEFINE FUNCTION; both read back as the same name.
  if (s.function) w.write(" FUNCTION fn::" + escape_ident(*s.function));
  if (s.tokenizers) {
    w.write(" TOKENIZERS ");
    for (size_t i = 0; i < s.tokenizers->size(); ++i) {
      // Tokenizers and filters are joined by a bare comma, without the blank that index columns
      // and function arguments get.
      if (i) w.write(",");
      w.write(to_string((*s.tokenizers)[i]));
    }
  }
  if (s.filters) {
    w.write(" FILTERS ");
    for (size_t i = 0; i < s.filters->size(); ++i) {
      if (i) w.write(",");
      w.write((*s.filters)[i].to_string());
    }
  }
  write_comment(w, s.comment);
}

// ---- PARAM

bool node_eq(const DefineParamStatement& a, const DefineParamStatement& b) {
  return a.name == b.name && a.value.eq(b.value) && a.comment == b.comment &&
         node_eq(a.permissions, b.permissions) && a.if_not_exists == b.if_not_exists &&
         a.overwrite == b.overwrite;
}

// The value is hashed with hash_value, while node_eq compares it with `eq`; a change to how values
// compare has to keep both in step.
void node_hash(const DefineParamStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  hash_value(s.value, h);
  define_hash_opt_text(s.comment, h);
  node_hash(s.permissions, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
}

void node_fmt(const DefineParamStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE PARAM", s.if_not_exists, s.overwrite);
  w.write(" $" + escape_ident(s.name) + " VALUE ");
  // The value was computed when it was defined.
  if (w.readable()) write_computed(s.value, w);
  else fmt_value(s.value, w);
  write_comment(w, s.comment);
  write_single_permission(w, s.permissions);
}

// ---- TABLE

bool node_eq(const DefineTableStatement& a, const DefineTableStatement& b) {
  return a.id == b.id && a.name == b.name && a.drop == b.drop && a.full == b.full &&
         define_opt_eq(a.view, b.view, [](const View& x, const View& y) { return node_eq(x, y); }) &&
         node_eq(a.permissions, b.permissions) &&
         define_opt_eq(a.changefeed, b.changefeed,
                [](const ChangeFeed& x, const ChangeFeed& y) { return node_eq(x, y); }) &&
         a.comment == b.comment && a.if_not_exists == b.if_not_exists && a.kind == b.kind &&
         a.overwrite == b.overwrite && a.cache_fields_ts == b.cache_fields_ts &&
         a.cache_events_ts == b.cache_events_ts && a.cache_tables_ts == b.cache_tables_ts &&
         a.cache_indexes_ts == b.cache_indexes_ts;
}

// The four cache stamps are compared in node_eq but left out here, so a table whose stamps alone
// change keeps its hash. View and kind go in as text.
void node_hash(const DefineTableStatement& s, NodeHasher& h) {
  h.add(s.id.value_or(0));
  h.add_text(s.name);
  h.add(s.drop);
  h.add(s.full);
  h.add(s.view.has_value());
  if (s.view) h.add_text(s.view->to_string());
  define_hash_permissions(s.permissions, h);
  hash_changefeed(s.changefeed, h);
  define_hash_opt_text(s.comment, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
  h.add_text(s.kind.to_string());
}

// Neither the id nor the cache stamps appear in the text, so a table read back from it does not
// carry them.
void node_fmt(const DefineTableStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE TABLE", s.if_not_exists, s.overwrite);
  w.write(" " + escape_ident(s.name) + " TYPE " + s.kind.to_string());
  if (s.drop) w.write(" DROP");
  // One of the two schema words is written in either case, so the mode is explicit in the text.
  w.write(s.full ? " SCHEMAFULL" : " SCHEMALESS");
  write_comment(w, s.comment);
  if (s.view) w.write(" " + s.view->to_string());
  if (s.changefeed) write_changefeed(w, *s.changefeed);
  // Tables use the full form, so delete gets its place in the groups beside select, create and
  // update.
  write_permissions_clause(w, [&] { write_permissions(w, s.permissions, false); });
}

// ---- EVENT

bool node_eq(const DefineEventStatement& a, const DefineEventStatement& b) {
  // Actions are compared in order, after the size test that keeps the indexing in range.
  if (a.then.size() != b.then.size()) return false;
  for (size_t i = 0; i < a.then.size(); ++i)
    if (!a.then[i].eq(b.then[i])) return false;
  return a.name == b.name && a.what == b.what && a.when.eq(b.when) && a.comment == b.comment &&
         a.if_not_exists == b.if_not_exists && a.overwrite == b.overwrite && a.auth_limit == b.auth_limit;
}

void node_hash(const DefineEventStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  h.add_text(s.what);
  hash_value(s.when, h);
  // The action count is hashed before the actions, so that the comment's input cannot run into the
  // list.
  h.add(s.then.size());
  for (const Value& v : s.then) hash_value(v, h);
  define_hash_opt_text(s.comment, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
}

void node_fmt(const DefineEventStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE EVENT", s.if_not_exists, s.overwrite);
  w.write(" " + escape_ident(s.name) + " ON " + escape_ident(s.what) + " WHEN ");
  fmt_value(s.when, w);
  // THEN needs a value after it: an event without actions writes no clause,
  // so that its text reads back.
  for (size_t i = 0; i < s.then.size(); ++i) {
    // The first action brings the keyword and later ones a comma: two actions give ` THEN a, b`.
    w.write(i ? ", " : " THEN ");
    fmt_value(s.then[i], w);
  }
  write_comment(w, s.comment);
}

// ---- FIELD

bool node_eq(const DefineFieldStatement& a, const DefineFieldStatement& b) {
  return node_eq(a.name, b.name) && a.what == b.what && a.flex == b.flex &&
         define_opt_eq(a.kind, b.kind, [](const Kind& x, const Kind& y) { return x == y; }) &&
         a.readonly == b.readonly && define_opt_eq(a.value, b.value) && define_opt_eq(a.assert, b.assert) &&
         define_opt_eq(a.default_value, b.default_value) && node_eq(a.permissions, b.permissions) &&
         a.comment == b.comment && a.if_not_exists == b.if_not_exists && a.overwrite == b.overwrite &&
         define_opt_eq(a.reference, b.reference,
                [](const Reference& x, const Reference& y) { return node_eq(x, y); }) &&
         a.default_always == b.default_always && a.auth_limit == b.auth_limit;
}

// Always uses compact text, whatever mode other writers are in, because the result serves as a
// lookup key for paths.
std::string field_path_text(const Idiom& name) {
  std::string t;
  SqlWriter w(t, false);
  node_fmt(name, w);
  return t;
}

// Walks down the nested element kinds of a field and returns one definition per level, outermost
// first. If the element kinds of `tags` are array<string> and then string, the result has two
// records: `tags` with one All part, then with two. A field without a kind, or whose kind has no
// element kind, gives an empty list.
std::vector<DefineFieldStatement> element_field_definitions(const DefineFieldStatement& s,
                                                            const std::vector<DefineFieldStatement>& fields) {
  std::vector<DefineFieldStatement> out;
  if (!s.kind) return out;
  const auto text = field_path_text;
  std::optional<Kind> current = s.kind->element_kind();
  Idiom path = s.name;
  // An element of kind Any ends the walk and gets no record.
  while (current && current->tag != Kind::Tag::Any) {
    // Must be taken before `current` is moved into the record below.
    std::optional<Kind> next = current->element_kind();
    // The path grows by one part per level and is kept between rounds, so the records need their
    // own copy of it.
    path.parts.push_back(Part::simple(Part::Kind::All));
    const std::string path_text = text(path);
    const auto existing =
        std::find_if(fields.begin(), fields.end(), [&](const DefineFieldStatement& e) { return text(e.name) == path_text; });
    DefineFieldStatement rec;
    if (existing != fields.end()) {
      // A definition that exists for this path keeps its other clauses, such as permissions,
      // assertion and comment. Its kind and reference are replaced below.
      rec = *existing;
      // With both flags cleared, the text of the copied definition has neither IF NOT EXISTS nor
      // OVERWRITE.
      rec.if_not_exists = false;
      rec.overwrite = false;
    } else {
      // A new record takes just the table and the flexible flag from the parent; value, default,
      // assertion and permissions are not inherited.
      rec.name = path;
      rec.what = s.what;
      rec.flex = s.flex;
    }
    rec.kind = std::move(*current);
    // The parent's reference applies at each level and replaces whatever an existing definition
    // had, even when the parent has none.
    rec.reference = s.reference;
    out.push_back(std::move(rec));
    current = std::move(next);
  }
  return out;
}

// default_always is hashed whether or not there is a default value, matching node_eq, which
// compares it in both cases. auth_limit is compared there but not hashed.
void node_hash(const DefineFieldStatement& s, NodeHasher& h) {
  node_hash(s.name, h);
  h.add_text(s.what);
  h.add(s.flex);
  h.add(s.kind.has_value());
  if (s.kind) hash_kind(*s.kind, h);
  h.add(s.readonly);
  define_hash_opt_value(s.value, h);
  define_hash_opt_value(s.assert, h);
  define_hash_opt_value(s.default_value, h);
  define_hash_permissions(s.permissions, h);
  define_hash_opt_text(s.comment, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
  h.add(s.reference.has_value());
  if (s.reference) {
    h.add(static_cast<uint64_t>(s.reference->on_delete.kind));
    hash_value(s.reference->on_delete.custom, h);
  }
  h.add(s.default_always);
}

void node_fmt(const DefineFieldStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE FIELD", s.if_not_exists, s.overwrite);
  w.write(" ");
  node_fmt(s.name, w);
  w.write(" ON " + escape_ident(s.what));
  if (s.flex) w.write(" FLEXIBLE");
  if (s.kind) w.write(" TYPE " + s.kind->to_string());
  if (s.default_value) {
    // ALWAYS is written only together with a default value; on its own the flag leaves no trace in
    // the text.
    w.write(s.default_always ? " DEFAULT ALWAYS " : " DEFAULT ");
    fmt_value(*s.default_value, w);
  }
  if (s.readonly) w.write(" READONLY");
  if (s.value) {
    w.write(" VALUE ");
    fmt_value(*s.value, w);
  }
  if (s.assert) {
    w.write(" ASSERT ");
    fmt_value(*s.assert, w);
  }
  if (s.reference) {
    w.write(" REFERENCE ON DELETE ");
    const auto& d = s.reference->on_delete;
    // The custom action goes through this writer instead of to_string, so that it follows the
    // writer's mode.
    if (d.kind == ReferenceDeleteStrategy::Kind::Custom) {
      w.write("THEN ");
      fmt_value(d.custom, w);
    } else {
      w.write(d.to_string());
    }
  }
  write_comment(w, s.comment);
  // Fields have no delete permission of their own: the alternate form leaves
  // it out.
  write_permissions_clause(w, [&] { write_permissions(w, s.permissions, true); });
}

// ---- INDEX

bool node_eq(const DefineIndexStatement& a, const DefineIndexStatement& b) {
  // Column order is part of an index's identity: the same columns in another order make a
  // different index.
  if (a.cols.size() != b.cols.size()) return false;
  for (size_t i = 0; i < a.cols.size(); ++i)
    if (!node_eq(a.cols[i], b.cols[i])) return false;
  return a.name == b.name && a.what == b.what && node_eq(a.index, b.index) && a.comment == b.comment &&
         a.if_not_exists == b.if_not_exists && a.overwrite == b.overwrite &&
         a.concurrently == b.concurrently && a.defer == b.defer;
}

void node_hash(const DefineIndexStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  h.add_text(s.what);
  h.add(s.cols.size());
  for (const Idiom& i : s.cols) node_hash(i, h);
  node_hash(s.index, h);
  define_hash_opt_text(s.comment, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
  h.add(s.concurrently);
  h.add(s.defer);
}

void node_fmt(const DefineIndexStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE INDEX", s.if_not_exists, s.overwrite);
  w.write(" " + escape_ident(s.name) + " ON " + escape_ident(s.what));
  // An index without columns leaves out the FIELDS keyword as well.
  if (!s.cols.empty()) {
    w.write(" FIELDS ");
    for (size_t i = 0; i < s.cols.size(); ++i) {
      if (i) w.write(", ");
      node_fmt(s.cols[i], w);
    }
  }
  // Idx is the plain index and has no clause of its own; other kinds write theirs after the
  // columns.
  if (s.index.kind != Index::Kind::Idx) w.write(" " + s.index.to_string());
  write_comment(w, s.comment);
  if (s.concurrently) w.write(" CONCURRENTLY");
  if (s.defer) w.write(" DEFER");
}

// ---- MODEL

bool node_eq(const DefineModelStatement& a, const DefineModelStatement& b) {
  return a.hash == b.hash && a.name == b.name && a.version == b.version && a.comment == b.comment &&
         node_eq(a.permissions, b.permissions) && a.if_not_exists == b.if_not_exists &&
         a.overwrite == b.overwrite;
}

// The model's `hash` is an ordinary text member here and goes into the hasher like the name and
// version.
void node_hash(const DefineModelStatement& s, NodeHasher& h) {
  h.add_text(s.hash);
  h.add_text(s.name);
  h.add_text(s.version);
  define_hash_opt_text(s.comment, h);
  node_hash(s.permissions, h);
  hash_flags(s.if_not_exists, s.overwrite, h);
}

// A model `m` of version `1.0.0` is written `DEFINE MODEL ml::m<1.0.0>`. The name is escaped, the
// version goes in as it stands, and the `hash` member is not written.
void node_fmt(const DefineModelStatement& s, SqlWriter& w) {
  write_head(w, "DEFINE MODEL", s.if_not_exists, s.overwrite);
  w.write(" ml::" + escape_ident(s.name) + "<" + s.version + ">");
  write_comment(w, s.comment);
  write_single_permission(w, s.permissions);
}

}  // namespace qlr::engine::sql
