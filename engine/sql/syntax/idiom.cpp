/*
 * Builds the steps of a path, compares, hashes and prints them, and locates the repeat marker `@`
 * inside a path. The factories fill only the members their kind uses, while comparison and hashing
 * go over the same members whatever the kind, so unused ones have to keep their defaults for equal
 * steps to match. Printing an idiom goes through fmt_parts, which places blanks and leading dots,
 * then node_fmt for each part, which comes back to fmt_parts for the path of a recursion.
 * repeat_site and find_repeat_site likewise call each other to descend through nested
 * destructurings.
 */
#include "engine/sql/syntax/idiom.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/value/value_ops.h"

#include <algorithm>
#include <tuple>

namespace qlr::engine::sql {

Part Part::field(std::string name) {
  Part p;
  p.kind = Kind::Field;
  p.name = std::move(name);
  return p;
}
Part Part::graph_step(sql::Graph g) {
  Part p;
  p.kind = Kind::Graph;
  // The graph is held as a shared pointer to const, so it can't be altered through the part, and
  // comparison has to look through the pointer at the content.
  p.graph = std::make_shared<const sql::Graph>(std::move(g));
  return p;
}
Part Part::at(Number index) {
  Part p;
  p.kind = Kind::Index;
  p.index = index;
  return p;
}
Part Part::where(sql::Value cond) {
  Part p;
  p.kind = Kind::Where;
  p.values.push_back(std::move(cond));
  return p;
}
Part Part::value(sql::Value v) {
  Part p;
  p.kind = Kind::Value;
  p.values.push_back(std::move(v));
  return p;
}
Part Part::start(sql::Value v) {
  Part p;
  p.kind = Kind::Start;
  p.values.push_back(std::move(v));
  return p;
}
Part Part::method(std::string name, std::vector<sql::Value> args) {
  Part p;
  p.kind = Kind::Method;
  p.name = std::move(name);
  p.values = std::move(args);
  return p;
}
Part Part::simple(Kind kind) {
  Part p;
  p.kind = kind;
  return p;
}

Part Part::destructuring(std::vector<DestructurePart> entries) {
  Part p;
  p.kind = Kind::Destructure;
  p.destructure = std::move(entries);
  return p;
}

Part Part::recursion(sql::Recurse bound, std::optional<Idiom> path, std::optional<RecurseInstruction> instruction) {
  Part p;
  p.kind = Kind::Recurse;
  p.recurse = bound;
  // The optional path and instruction become lists of zero or one element. node_eq and node_fmt
  // rely on that: they read element 0 and no further.
  if (path) p.recurse_path.push_back(std::move(*path));
  if (instruction) p.instruction.push_back(std::move(*instruction));
  return p;
}

namespace {

using IdiomOrd = std::optional<std::strong_ordering>;
constexpr auto kIdiomEq = std::strong_ordering::equal;

template <class T, class F>
IdiomOrd idiom_list_cmp(const std::vector<T>& a, const std::vector<T>& b, F f) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    IdiomOrd c = f(a[i], b[i]);
    // An empty result also differs from equal, so a pair without an order stops the walk and is
    // returned as it is.
    if (c != kIdiomEq) return c;
  }
  return a.size() <=> b.size();
}

// Declared ahead because the two functions call each other: entries may hold destructurings with
// entries of their own. The descent ends at an empty list.
bool eq_destructure(const DestructurePart& a, const DestructurePart& b);

bool eq_entries(const std::vector<DestructurePart>& a, const std::vector<DestructurePart>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!eq_destructure(a[i], b[i])) return false;
  return true;
}

bool eq_destructure(const DestructurePart& a, const DestructurePart& b) {
  return a.kind == b.kind && a.field == b.field && node_eq(a.path, b.path) && eq_entries(a.entries, b.entries);
}

IdiomOrd cmp_destructure(const DestructurePart& a, const DestructurePart& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  if (auto c = texts_cmp(a.field, b.field); c != kIdiomEq) return c;
  if (auto c = node_cmp(a.path, b.path); c != kIdiomEq) return c;
  return idiom_list_cmp(a.entries, b.entries, cmp_destructure);
}

void hash_destructure(const DestructurePart& d, NodeHasher& h) {
  h.add(static_cast<uint64_t>(d.kind));
  h.add_text(d.field);
  node_hash(d.path, h);
  h.add(d.entries.size());
  for (const auto& e : d.entries) hash_destructure(e, h);
}

bool eq_recurse(const Recurse& a, const Recurse& b) {
  return a.kind == b.kind && a.depth == b.depth && a.min == b.min && a.max == b.max;
}

bool eq_instruction(const RecurseInstruction& a, const RecurseInstruction& b) {
  return a.kind == b.kind && a.inclusive == b.inclusive && values_eq(a.expects, b.expects);
}

}  // namespace

bool node_eq(const Part& a, const Part& b) {
  if (a.kind != b.kind || a.name != b.name || !a.index.eq(b.index) || !values_eq(a.values, b.values)) return false;
  if (!eq_entries(a.destructure, b.destructure) || !eq_recurse(a.recurse, b.recurse)) return false;
  if (a.recurse_path.size() != b.recurse_path.size() || a.instruction.size() != b.instruction.size()) return false;
  if (!a.recurse_path.empty() && !node_eq(a.recurse_path[0], b.recurse_path[0])) return false;
  if (!a.instruction.empty() && !eq_instruction(a.instruction[0], b.instruction[0])) return false;
  // With either pointer null, the parts are equal only if both are null; past this line both can
  // be dereferenced.
  if (!a.graph || !b.graph) return a.graph == b.graph;
  return node_eq(*a.graph, *b.graph);
}

std::optional<std::strong_ordering> node_cmp(const Part& a, const Part& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  if (auto c = texts_cmp(a.name, b.name); c != kIdiomEq) return c;
  if (auto c = a.index.cmp(b.index); c != kIdiomEq) return c;
  if (auto c = values_cmp(a.values, b.values); c != kIdiomEq) return c;
  if (auto c = idiom_list_cmp(a.destructure, b.destructure, cmp_destructure); c != kIdiomEq) return c;
  const Recurse &x = a.recurse, &y = b.recurse;
  // Members are compared left to right, and an unset bound sorts before any set one, so `..5`
  // comes before `0..5`.
  if (auto c = std::tie(x.kind, x.depth, x.min, x.max) <=> std::tie(y.kind, y.depth, y.min, y.max); c != kIdiomEq)
    return c;
  if (auto c = idiom_list_cmp(a.recurse_path, b.recurse_path, [](const Idiom& p, const Idiom& q) { return node_cmp(p, q); });
      c != kIdiomEq)
    return c;
  if (auto c = idiom_list_cmp(a.instruction, b.instruction,
                        [](const RecurseInstruction& p, const RecurseInstruction& q) -> IdiomOrd {
                          if (auto c = std::tie(p.kind, p.inclusive) <=> std::tie(q.kind, q.inclusive); c != kIdiomEq)
                            return c;
                          return values_cmp(p.expects, q.expects);
                        });
      c != kIdiomEq)
    return c;
  // A part without a graph sorts before one with a graph, and two without are equal.
  if (!a.graph || !b.graph) return (a.graph != nullptr) <=> (b.graph != nullptr);
  return node_cmp(*a.graph, *b.graph);
}

void node_hash(const Part& p, NodeHasher& h) {
  h.add(static_cast<uint64_t>(p.kind));
  h.add_text(p.name);
  h.add(p.index.hash());
  hash_values(p.values, h);
  h.add(p.destructure.size());
  for (const auto& d : p.destructure) hash_destructure(d, h);
  h.add(static_cast<uint64_t>(p.recurse.kind));
  h.add(p.recurse.depth);
  // The presence bit sits above the 32 value bits, so an unset bound can't collide with a set one:
  // unset gives 4294967295, a set 3 gives 4294967299, and a set UINT32_MAX gives 8589934591.
  h.add(p.recurse.min.value_or(UINT32_MAX) + (uint64_t{p.recurse.min.has_value()} << 32));
  h.add(p.recurse.max.value_or(UINT32_MAX) + (uint64_t{p.recurse.max.has_value()} << 32));
  h.add(p.recurse_path.size());
  for (const auto& i : p.recurse_path) node_hash(i, h);
  h.add(p.instruction.size());
  for (const auto& i : p.instruction) {
    h.add(static_cast<uint64_t>(i.kind));
    h.add(i.inclusive);
    hash_values(i.expects, h);
  }
  h.add(p.graph != nullptr);
  if (p.graph) node_hash(*p.graph, h);
}

std::vector<Part> DestructurePart::read_path() const {
  switch (kind) {
    case Kind::All: return {Part::field(field), Part::simple(Part::Kind::All)};
    case Kind::Field: return {Part::field(field)};
    // The alias names only the result, so it is no part of what is read: `{ a: b.c }` reads `b.c`.
    // The other kinds start from `field` itself.
    case Kind::Aliased: return path.parts;
    case Kind::Destructure: return {Part::field(field), Part::destructuring(entries)};
  }
  return {};
}

std::optional<RepeatSite> repeat_site(const Part& p) {
  if (p.kind == Part::Kind::RepeatRecurse) return RepeatSite{};
  // Only destructurings are searched further. A `@` within the path of a nested recursion or
  // within a graph step is not reported for this path.
  if (p.kind != Part::Kind::Destructure) return std::nullopt;
  const auto& e = p.destructure;
  for (size_t j = 0; j < e.size(); ++j) {
    std::optional<RepeatSite> out;
    if (e[j].kind == DestructurePart::Kind::Aliased) {
      // For an aliased entry the path is split around the marker: `kids: ->parent.@.name` keeps
      // `->parent` as the steps before it and `.name` as those after it, with the site itself
      // stored in `inner`.
      if (auto hit = find_repeat_site(e[j].path.parts)) {
        out = RepeatSite{RepeatSite::Kind::InDestructure, {}, e[j].field, std::move(hit->before), {}, std::move(hit->after)};
        out->inner.push_back(std::move(hit->site));
      }
    } else if (e[j].kind == DestructurePart::Kind::Destructure) {
      // The nested entries are copied into a temporary Part so that the same search can run on
      // them. For `{ a.{ b: c.@ } }` the outer site has field `a` and the step `.a` before it, and
      // its inner site has field `b` and the step `.c`.
      if (auto site = repeat_site(Part::destructuring(e[j].entries))) {
        out = RepeatSite{RepeatSite::Kind::InDestructure, {}, e[j].field, {Part::field(e[j].field)}, {}, {}};
        out->inner.push_back(std::move(*site));
      }
    }
    if (out) {
      // The entries other than the one that matched are kept in their order, so `{ id, kids:
      // ->parent.@, name }` leaves `id` and `name`. The search ends with the first match, and
      // later entries are copied without being searched.
      for (size_t k = 0; k < e.size(); ++k)
        if (k != j) out->parts.push_back(e[k]);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<FoundSite> find_repeat_site(const std::vector<Part>& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    // The part at `i` goes into neither list, as the site stands for it: `a.b.@.c` gives `a.b`
    // before and `.c` after. Only the first part with a site is split out.
    if (auto site = repeat_site(path[i]))
      return FoundSite{std::move(*site), std::vector<Part>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i)),
                       std::vector<Part>(path.begin() + static_cast<std::ptrdiff_t>(i) + 1, path.end())};
  }
  return std::nullopt;
}

namespace {
// Declared ahead because node_fmt below prints a recursion's path with it, while its definition
// calls node_fmt in turn.
void fmt_parts(const std::vector<Part>& parts, bool field_first, SqlWriter& w);
}  // namespace

static void fmt_destructure(const DestructurePart& d, SqlWriter& w) {
  // The field name is written first for every kind, and the kind adds only what follows it: `a`,
  // `a.*`, `a: b.c` or `a.{ b, c }`.
  w.write(escape_ident(d.field));
  switch (d.kind) {
    case DestructurePart::Kind::All: w.write(".*"); break;
    case DestructurePart::Kind::Field: break;
    case DestructurePart::Kind::Aliased:
      w.write(": ");
      node_fmt(d.path, w);
      break;
    case DestructurePart::Kind::Destructure:
      w.write(".{ ");
      for (size_t i = 0; i < d.entries.size(); ++i) {
        if (i) w.write(", ");
        fmt_destructure(d.entries[i], w);
      }
      w.write(" }");
      break;
  }
}

void node_fmt(const Part& p, SqlWriter& w) {
  switch (p.kind) {
    case Part::Kind::All: w.write("[*]"); break;
    case Part::Kind::Flatten: w.write("\u2026"); break;
    case Part::Kind::Last: w.write("[$]"); break;
    case Part::Kind::First: w.write("[0]"); break;
    case Part::Kind::Field: w.write("." + escape_ident(p.name)); break;
    case Part::Kind::Index: w.write("[" + (w.readable() ? p.index.fmt_literal() : p.index.fmt()) + "]"); break;
    case Part::Kind::Where:
      w.write("[WHERE ");
      // The factory stores exactly one value; at() makes a part built by hand without one throw
      // std::out_of_range instead of reading past the end.
      fmt_value(p.values.at(0), w);
      w.write("]");
      break;
    case Part::Kind::Value:
      w.write("[");
      fmt_value(p.values.at(0), w);
      w.write("]");
      break;
    // Reached when a Start part is printed on its own; within a path, fmt_parts writes it with
    // fmt_operand instead.
    case Part::Kind::Start: fmt_value(p.values.at(0), w); break;
    case Part::Kind::Method:
      w.write("." + escape_ident(p.name) + "(");
      fmt_values(p.values, w);
      w.write(")");
      break;
    case Part::Kind::Optional: w.write("?"); break;
    case Part::Kind::Doc: w.write("@"); break;
    case Part::Kind::RepeatRecurse: w.write(".@"); break;
    case Part::Kind::Destructure: {
      w.write(".{ ");
      for (size_t i = 0; i < p.destructure.size(); ++i) {
        if (i) w.write(", ");
        fmt_destructure(p.destructure[i], w);
      }
      w.write(" }");
      break;
    }
    case Part::Kind::Recurse: {
      w.write(".{");
      const Recurse& r = p.recurse;
      // A fixed depth prints as `.{3}`. A range leaves out the bounds that are unset: `.{1..5}`,
      // `.{2..}`, `.{..}`.
      if (r.kind == Recurse::Kind::Fixed) {
        w.write(std::to_string(r.depth));
      } else {
        if (r.min) w.write(std::to_string(*r.min));
        w.write("..");
        if (r.max) w.write(std::to_string(*r.max));
      }
      if (!p.instruction.empty()) {
        const RecurseInstruction& in = p.instruction[0];
        w.write(in.kind == RecurseInstruction::Kind::Path      ? "+path"
                : in.kind == RecurseInstruction::Kind::Collect ? "+collect"
                                                               : "+shortest=");
        // Only Shortest ends its keyword with `=` and takes a value, as in
        // `.{1..5+shortest=person:1+inclusive}`.
        if (in.kind == RecurseInstruction::Kind::Shortest && !in.expects.empty()) fmt_value(in.expects[0], w);
        if (in.inclusive) w.write("+inclusive");
      }
      w.write("}");
      if (!p.recurse_path.empty()) {
        w.write("(");
        // Passing false keeps the dot on a leading field, so a depth of 3 over the fields a and b
        // prints as `.{3}(.a.b)`.
        fmt_parts(p.recurse_path[0].parts, false, w);
        w.write(")");
      }
      break;
    }
    case Part::Kind::Graph:
      if (p.graph) node_fmt(*p.graph, w);
      break;
  }
}

Idiom Idiom::first_method_tail() const {
  // The tail includes the method itself: `a.b.len().c` yields `.len().c`. Without a method the
  // search stops at the end and the result is an empty idiom.
  auto at = std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.kind == Part::Kind::Method; });
  return Idiom{std::vector<Part>(at, parts.end())};
}

bool node_eq(const Idiom& a, const Idiom& b) {
  if (a.parts.size() != b.parts.size()) return false;
  for (size_t i = 0; i < a.parts.size(); ++i)
    if (!node_eq(a.parts[i], b.parts[i])) return false;
  return true;
}

std::optional<std::strong_ordering> node_cmp(const Idiom& a, const Idiom& b) {
  size_t n = std::min(a.parts.size(), b.parts.size());
  for (size_t i = 0; i < n; ++i) {
    auto c = node_cmp(a.parts[i], b.parts[i]);
    if (c != std::strong_ordering::equal) return c;
  }
  // Reached when one path is a prefix of the other, so `a` sorts before `a.b`.
  return a.parts.size() <=> b.parts.size();
}

void node_hash(const Idiom& i, NodeHasher& h) {
  h.add(i.parts.size());
  for (const auto& p : i.parts) node_hash(p, h);
}

namespace {

bool ends_with_negative_integer(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9') ++digits;
  // Text made of digits alone has to fail before the lookup, where the index would wrap below
  // zero. `t:-1` counts one digit with a `-` before it and passes; `t:1` stops at the colon and
  // fails.
  return digits > 0 && digits < text.size() && text[text.size() - 1 - digits] == '-';
}

// Whether a part's text must stand apart from the text before it, which
// would otherwise read as one token with it or take it in.
bool part_needs_blank(const Part& p, std::string_view before, const Part* start) {
  // An open range of record ids takes a touching `.` or `[` as the start of
  // its end key (`t:1...x`, `t:..[0]`).
  if (before.ends_with("..")) return true;
  // `??` is an operator: `->? ?`, `$a? ?`.
  if (p.kind == Part::Kind::Optional && before.ends_with("?")) return true;
  // From here on the only case left is a flatten directly behind a leading Start value, since
  // `start` is null for any other position.
  if (p.kind != Part::Kind::Flatten || !start) return false;
  // A number or duration token takes the character after it as part of
  // itself, and `1…` is no token: `1 …` reads as the same path. So does the
  // integer of a negative record key (`t:-1…`).
  const Value& v = start->values.at(0);
  return v.is_number() || v.is(ValueKind::Duration) || ends_with_negative_integer(before);
}

void fmt_parts(const std::vector<Part>& parts, bool field_first, SqlWriter& w) {
  // Marks where this path begins, so the blank test sees its own text and not what the writer held
  // before.
  const size_t from = w.mark();
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    // Set for the second part alone, and only if the path opens with a Start value.
    const Part* start = i == 1 && parts[0].kind == Part::Kind::Start ? &parts[0] : nullptr;
    // The text is looked at anew for each part, as its ending is known only once the parts before
    // it have been written.
    if (i > 0 && part_needs_blank(p, w.since(from), start)) w.write(" ");
    // A leading field drops its dot when the path stands by itself: `a.b` rather than `.a.b`.
    if (i == 0 && field_first && p.kind == Part::Kind::Field) w.write(escape_ident(p.name));
    else if (p.kind == Part::Kind::Start) fmt_operand(p.values.at(0), w);
    else node_fmt(p, w);
  }
}

}  // namespace

void node_fmt(const Idiom& idiom, SqlWriter& w) {
  const auto& parts = idiom.parts;
  const size_t from = w.mark();
  fmt_parts(parts, true, w);
  // Exactly two parts qualify, `@.name` or `@.name()`; a longer path such as `@.a.b` is not noted.
  if (parts.size() == 2 && parts[0].kind == Part::Kind::Doc &&
      (parts[1].kind == Part::Kind::Field || parts[1].kind == Part::Kind::Method)) {
    const size_t at = w.since(from).find('@');
    // The noted span runs from the dot to the end of the path. If `from` is 10 and the text is
    // `@.name`, `at` is 0 and the span is 11 to 16.
    if (at != std::string_view::npos) w.note_doc_dot(from + at + 1, w.mark());
  }
}

}  // namespace qlr::engine::sql
