// Diagnostic forms of the syntax-tree payloads of values: idioms and their
// parts, kinds, graph steps, projections, blocks, calls and expressions.
#include <cstdio>

#include "engine/sql/value/constant.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/text/render_debug_parts.h"
#include "engine/sql/text/render_debug_statements.h"
#include "engine/sql/syntax/syntax_nodes.h"

namespace qlr::engine::sql {

using namespace debug_parts;

namespace {

// Table names in kinds, graph subjects and references all pass through here, so they share one
// quoted form.
void table_form(std::string& out, std::string_view name) {
  out += "Table(";
  debug_text(out, name);
  out += ")";
}


// Must stay in step with number in render_debug_stmt_define.cpp, which writes the same tagged
// forms. Both have internal linkage, so each file keeps its own copy.
void number_text(std::string& out, const Number& n) {
  if (n.is_int()) {
    out += "Int(" + std::to_string(n.as_int()) + ")";
  } else if (n.is_float()) {
    out += "Float(";
    debug_f64(out, n.as_f64());
    out += ")";
  } else {
    out += "Decimal(" + n.as_decimal().to_string() + ")";
  }
}

void coord_form(std::string& out, const Coord& c) {
  out += "(";
  debug_f64(out, c.x);
  out += ", ";
  debug_f64(out, c.y);
  out += ")";
}

// Also serves a set of separate points and the rings of a polygon, because all of them are stored
// as a sequence of coordinates.
void line_form(std::string& out, const LineString& l) {
  list_of(out, l, [&](const Coord& c) { coord_form(out, c); });
}

// The exterior ring comes first and the holes follow as a list of rings; a polygon without holes
// still prints the `interiors` label.
void polygon_form(std::string& out, const Polygon& p) {
  out += "{ exterior: ";
  line_form(out, p.exterior);
  out += ", interiors: ";
  list_of(out, p.interiors, [&](const LineString& l) { line_form(out, l); });
  out += " }";
}

// Every kind starts with the field name, so All and Field close right after it. Aliased adds the
// path, and Destructure adds its entries by calling this function again, so the output nests as
// deeply as the pattern does.
void destructure_form(std::string& out, const DestructurePart& d) {
  static constexpr std::string_view kNames[] = {"All", "Field", "Aliased", "Destructure"};
  out += kNames[static_cast<size_t>(d.kind)];
  out += "(";
  ident(out, d.field);
  if (d.kind == DestructurePart::Kind::Aliased) {
    out += ", ";
    fmt_debug(out, d.path);
  } else if (d.kind == DestructurePart::Kind::Destructure) {
    out += ", ";
    list_of(out, d.entries, [&](const DestructurePart& e) { destructure_form(out, e); });
  }
  out += ")";
}

// A fixed depth of 3 gives `Fixed(3)`. A range prints both bounds as optionals, so an open end
// stays visible instead of being replaced by a number.
void recurse_form(std::string& out, const Recurse& r) {
  if (r.kind == Recurse::Kind::Fixed) {
    out += "Fixed(" + std::to_string(r.depth) + ")";
    return;
  }
  auto bound = [&](uint32_t n) { out += std::to_string(n); };
  out += "Range(";
  opt_of(out, r.min, bound);
  out += ", ";
  opt_of(out, r.max, bound);
  out += ")";
}

void instruction_form(std::string& out, const RecurseInstruction& i) {
  static constexpr std::string_view kNames[] = {"Path", "Collect", "Shortest"};
  out += kNames[static_cast<size_t>(i.kind)];
  out += " { ";
  // Only Shortest has a target, and it goes before the flag that all three kinds print.
  if (i.kind == RecurseInstruction::Kind::Shortest) {
    out += "expects: ";
    // `expects` is a container that stands in for an optional value: empty means none, and only
    // the first element is read. The value is written without a `Some(...)` wrapper, unlike the
    // optional pieces of a Recurse part.
    if (i.expects.empty()) {
      out += "None";
    } else {
      fmt_debug(out, i.expects.front());
    }
    out += ", ";
  }
  out += "inclusive: ";
  flag(out, i.inclusive);
  out += " }";
}

void kinds_form(std::string& out, const std::vector<Kind>& ks) {
  list_of(out, ks, [&](const Kind& k) { fmt_debug(out, k); });
}

// std::map iterates in key order, so the result doesn't depend on the order of insertion: keys
// added as `b`, `a` print with `a` first. An empty map gives `{}`.
void kind_map_form(std::string& out, const std::map<std::string, Kind>& m) {
  out += "{";
  bool first = true;
  for (const auto& [key, k] : m) {
    // The separator goes before each entry but the first, so no comma trails at the end.
    if (!first) out += ", ";
    first = false;
    debug_text(out, key);
    out += ": ";
    fmt_debug(out, k);
  }
  out += "}";
}

// The tag decides which member is read. `text` has two uses: the string itself for String, and the
// first item of DiscriminatedObject.
void literal_form(std::string& out, const Literal& l) {
  switch (l.tag) {
    case Literal::Tag::String:
      // The outer name is the literal's tag and the inner one the type of the value, hence two
      // brackets to close. Duration repeats its word for the same reason.
      out += "String(Strand(";
      debug_text(out, l.text);
      out += "))";
      return;
    case Literal::Tag::Number:
      out += "Number(";
      number_text(out, l.number);
      out += ")";
      return;
    case Literal::Tag::Duration:
      out += "Duration(Duration(";
      fmt_debug(out, l.duration);
      out += "))";
      return;
    case Literal::Tag::Array:
      out += "Array(";
      kinds_form(out, l.items);
      out += ")";
      return;
    case Literal::Tag::Object:
      out += "Object(";
      kind_map_form(out, l.fields);
      out += ")";
      return;
    case Literal::Tag::DiscriminatedObject:
      out += "DiscriminatedObject(";
      debug_text(out, l.text);
      out += ", ";
      // Each variant is a complete field map, so the output is a list of brace groups after the
      // text.
      list_of(out, l.variants, [&](const std::map<std::string, Kind>& m) { kind_map_form(out, m); });
      out += ")";
      return;
    case Literal::Tag::Bool:
      out += "Bool(";
      flag(out, l.flag);
      out += ")";
      return;
  }
}

void subject_form(std::string& out, const GraphSubject& s) {
  // Both forms name the table, but a plain table wraps it again, giving `Table(Table(...))`, while
  // a range puts the table and the bounds side by side.
  if (s.kind == GraphSubject::Kind::Table) {
    out += "Table(";
    table_form(out, s.table);
    out += ")";
    return;
  }
  out += "Range(";
  table_form(out, s.table);
  out += ", ";
  fmt_debug(out, s.range);
  out += ")";
}

// The wrapper name is a parameter so that split and group clauses, which hold the same list type,
// differ only in that word.
void idioms_form(std::string& out, std::string_view wrapper, const std::vector<Idiom>& list) {
  out += wrapper;
  out += "(";
  list_of(out, list, [&](const Idiom& i) { fmt_debug(out, i); });
  out += ")";
}

void ordering_form(std::string& out, const Ordering& o) {
  // Random order has no list, so whatever `list` holds is not shown in that case.
  if (o.kind == Ordering::Kind::Random) {
    out += "Random";
    return;
  }
  out += "Order(";
  list_of(out, o.list, [&](const Order& x) {
    out += "Order { value: ";
    fmt_debug(out, x.value);
    out += ", collate: ";
    flag(out, x.collate);
    out += ", numeric: ";
    flag(out, x.numeric);
    out += ", direction: ";
    flag(out, x.direction);
    out += " }";
  });
  out += ")";
}

// A clause that wraps one value: Cond(...), Limit(...), Start(...).
void wrapped_value(std::string& out, std::string_view wrapper, const Value& v) {
  out += wrapper;
  out += "(";
  fmt_debug(out, v);
  out += ")";
}

// The caller supplies the outer name and fmt_debug_record fills the brackets. Block and Subquery
// pass names from their own kinds here, so a statement is labelled by the place that holds it.
void statement_text(std::string& out, std::string_view name, const Statement& s) {
  out += name;
  out += "(";
  fmt_debug_record(out, s);
  out += ")";
}

}  // namespace

std::string_view constant_variant(Constant c) {
  static constexpr std::string_view kNames[] = {
      "MathE",       "MathFrac1Pi", "MathFrac1Sqrt2", "MathFrac2Pi", "MathFrac2SqrtPi", "MathFracPi2", "MathFracPi3",
      "MathFracPi4", "MathFracPi6", "MathFracPi8",    "MathInf",     "MathLn10",        "MathLn2",     "MathLog102",
      "MathLog10E",  "MathLog210",  "MathLog2E",      "MathNegInf",  "MathPi",          "MathSqrt2",   "MathTau",
      "TimeEpoch",   "TimeMin",     "TimeMax",        "DurationMax",
  };
  // Guards the count only. A constant added in the middle of the enum also needs its name at the
  // same position, or the later names shift by one.
  static_assert(std::size(kNames) == kConstantCount);
  return kNames[static_cast<size_t>(c)];
}

void fmt_debug(std::string& out, const Geometry& g) {
  static constexpr std::string_view kNames[] = {"Point",     "Line",         "Polygon",   "MultiPoint",
                                                "MultiLine", "MultiPolygon", "Collection"};
  out += kNames[static_cast<size_t>(g.kind)];
  out += "(";
  switch (g.kind) {
    case Geometry::Kind::Point: coord_form(out, g.point); break;
    // Lines and multipoints share the `points` member, so only the variant name written above
    // tells them apart.
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint: line_form(out, g.points); break;
    case Geometry::Kind::Polygon: polygon_form(out, g.polygon); break;
    case Geometry::Kind::MultiLine: list_of(out, g.lines, [&](const LineString& l) { line_form(out, l); }); break;
    case Geometry::Kind::MultiPolygon:
      list_of(out, g.polygons, [&](const Polygon& p) { polygon_form(out, p); });
      break;
    // Members are geometries themselves, so this call recurses and a collection may contain
    // further collections.
    case Geometry::Kind::Collection: list_of(out, g.members, [&](const Geometry& m) { fmt_debug(out, m); }); break;
  }
  out += ")";
}

void fmt_debug(std::string& out, const Idiom& i) {
  out += "Idiom(";
  list_of(out, i.parts, [&](const Part& p) { fmt_debug(out, p); });
  out += ")";
}

// Works in two passes over the kind: the first switch ends the output for parts that are only a
// name, and the second fills the brackets for the rest. A new part without payload belongs in the
// first switch, otherwise it prints empty brackets.
void fmt_debug(std::string& out, const Part& p) {
  static constexpr std::string_view kNames[] = {"All",   "Flatten", "Last",        "First",    "Field",    "Index",
                                                "Where", "Graph",   "Value",       "Start",    "Method",   "Destructure",
                                                "Optional", "Recurse", "Doc",      "RepeatRecurse"};
  out += kNames[static_cast<size_t>(p.kind)];
  switch (p.kind) {
    case Part::Kind::All:
    case Part::Kind::Flatten:
    case Part::Kind::Last:
    case Part::Kind::First:
    case Part::Kind::Optional:
    case Part::Kind::Doc:
    case Part::Kind::RepeatRecurse: return;
    default: break;
  }
  out += "(";
  switch (p.kind) {
    case Part::Kind::Field: ident(out, p.name); break;
    case Part::Kind::Index: number_text(out, p.index); break;
    case Part::Kind::Where:
    case Part::Kind::Value:
    case Part::Kind::Start:
      // Where, Value and Start keep their single operand at the front of `values`. The check is
      // needed because front() on an empty vector is undefined; with no operand the result is just
      // `Where()`.
      if (!p.values.empty()) fmt_debug(out, p.values.front());
      break;
    case Part::Kind::Graph:
      // The graph step is held indirectly and may be null, in which case the brackets stay empty.
      if (p.graph) fmt_debug(out, *p.graph);
      break;
    case Part::Kind::Method:
      // A method name is quoted as text, unlike a field name, which goes through ident. The
      // arguments follow as a list, even when there are none.
      debug_text(out, p.name);
      out += ", ";
      values(out, p.values);
      break;
    case Part::Kind::Destructure:
      list_of(out, p.destructure, [&](const DestructurePart& d) { destructure_form(out, d); });
      break;
    case Part::Kind::Recurse:
      recurse_form(out, p.recurse);
      out += ", ";
      // The path is optional but stored in a container, so emptiness is mapped to `None` by hand.
      // The instruction below works the same way, and a recursion with neither ends in `, None,
      // None)`.
      if (p.recurse_path.empty()) {
        out += "None";
      } else {
        out += "Some(";
        fmt_debug(out, p.recurse_path.front());
        out += ")";
      }
      out += ", ";
      if (p.instruction.empty()) {
        out += "None";
      } else {
        out += "Some(";
        instruction_form(out, p.instruction.front());
        out += ")";
      }
      break;
    default: break;
  }
  out += ")";
}

// Writes the tag name first and then lets the switch add brackets for tags with a payload. Kinds
// contain kinds, so `Option` around an integer kind recurses once and gives `Option(Int)`.
void fmt_debug(std::string& out, const Kind& k) {
  static constexpr std::string_view kNames[] = {
      "Any",    "Null",   "Bool",     "Bytes",  "Datetime", "Decimal", "Duration", "Float",  "Int",
      "Number", "Object", "Point",    "String", "Uuid",     "Regex",   "Record",   "Geometry", "Option",
      "Either", "Set",    "Array",    "Function", "Range",  "Literal", "References",
  };
  out += kNames[static_cast<size_t>(k.tag)];
  switch (k.tag) {
    case Kind::Tag::Record:
      out += "(";
      // `names` serves three tags: as tables here, as plain quoted text for Geometry, and for
      // References as at most one table.
      list_of(out, k.names, [&](const std::string& t) { table_form(out, t); });
      out += ")";
      return;
    case Kind::Tag::Geometry:
      out += "(";
      list_of(out, k.names, [&](const std::string& t) { debug_text(out, t); });
      out += ")";
      return;
    case Kind::Tag::Option:
      out += "(";
      if (!k.inner.empty()) fmt_debug(out, k.inner.front());
      out += ")";
      return;
    case Kind::Tag::Either:
      out += "(";
      kinds_form(out, k.inner);
      out += ")";
      return;
    case Kind::Tag::Set:
    case Kind::Tag::Array:
      out += "(";
      if (!k.inner.empty()) fmt_debug(out, k.inner.front());
      out += ", ";
      // The size limit is a second item that is always written, so an unbounded array remains
      // distinct from one with a limit of 5.
      opt_of(out, k.max, [&](uint64_t n) { out += std::to_string(n); });
      out += ")";
      return;
    case Kind::Tag::Function:
      // A kind without arguments and return kind is the bare `function`:
      // its argument list shows as absent.
      out += "(";
      // Both conditions matter. With neither arguments nor return kind the result is
      // `Function(None, None)`, but with a return kind of Int and no arguments the first item is
      // `Some(...)` around an empty list and the second is `Some(Int)`.
      if (k.inner.empty() && !k.returns) {
        out += "None";
      } else {
        out += "Some(";
        kinds_form(out, k.inner);
        out += ")";
      }
      out += ", ";
      if (k.returns) {
        out += "Some(";
        fmt_debug(out, *k.returns);
        out += ")";
      } else {
        out += "None";
      }
      out += ")";
      return;
    case Kind::Tag::Literal:
      out += "(";
      if (k.literal) literal_form(out, *k.literal);
      out += ")";
      return;
    case Kind::Tag::References:
      out += "(";
      // Only the first name is read, and an empty list means no table. The path is independent of
      // it, so each of the two items can be `None` while the other is set.
      if (k.names.empty()) {
        out += "None";
      } else {
        out += "Some(";
        table_form(out, k.names.front());
        out += ")";
      }
      out += ", ";
      if (k.ref_path) {
        out += "Some(";
        fmt_debug(out, *k.ref_path);
        out += ")";
      } else {
        out += "None";
      }
      out += ")";
      return;
    default: return;
  }
}

void fmt_debug(std::string& out, const Field& f) {
  // The wildcard has neither expression nor alias, so it ends here without brackets.
  if (f.kind == Field::Kind::All) {
    out += "All";
    return;
  }
  out += "Single { expr: ";
  fmt_debug(out, f.expr);
  out += ", alias: ";
  opt_of(out, f.alias, [&](const Idiom& i) { fmt_debug(out, i); });
  out += " }";
}

// Prints a pair: the list of projections and then the `single` flag, so the same projections with
// a different flag render differently.
void fmt_debug(std::string& out, const Fields& f) {
  out += "Fields(";
  list_of(out, f.fields, [&](const Field& x) { fmt_debug(out, x); });
  out += ", ";
  flag(out, f.single);
  out += ")";
}

// Each clause is labelled even when absent, so the output has the same fields in the same order
// for every graph step. Conditions and idioms lead back to the other fmt_debug overloads, which
// makes the rendering mutually recursive.
void fmt_debug(std::string& out, const Graph& g) {
  out += "Graph { dir: ";
  out += dir_debug(g.dir);
  out += ", expr: ";
  opt_of(out, g.expr, [&](const Fields& f) { fmt_debug(out, f); });
  out += ", what: ";
  list_of(out, g.what, [&](const GraphSubject& s) { subject_form(out, s); });
  out += ", cond: ";
  opt_of(out, g.cond, [&](const Value& v) { wrapped_value(out, "Cond", v); });
  out += ", split: ";
  opt_of(out, g.split, [&](const std::vector<Idiom>& l) { idioms_form(out, "Splits", l); });
  out += ", group: ";
  opt_of(out, g.group, [&](const std::vector<Idiom>& l) { idioms_form(out, "Groups", l); });
  out += ", order: ";
  opt_of(out, g.order, [&](const Ordering& o) { ordering_form(out, o); });
  out += ", limit: ";
  opt_of(out, g.limit, [&](const Value& v) { wrapped_value(out, "Limit", v); });
  out += ", start: ";
  opt_of(out, g.start, [&](const Value& v) { wrapped_value(out, "Start", v); });
  out += ", alias: ";
  opt_of(out, g.alias, [&](const Idiom& i) { fmt_debug(out, i); });
  out += " }";
}

void fmt_debug(std::string& out, const Block& b) {
  out += "Block(";
  list_of(out, b.entries, [&](const Entry& e) {
    // A null statement is treated like a plain value, whatever the kind says. This check must come
    // before the dereference in the statement_text call below.
    if (e.kind == Entry::Kind::Value || !e.statement) {
      wrapped_value(out, "Value", e.value);
      return;
    }
    statement_text(out, entry_name(e.kind), *e.statement);
  });
  out += ")";
}

void fmt_debug(std::string& out, const Edges& e) {
  out += "Edges { dir: ";
  out += dir_debug(e.dir);
  out += ", from: ";
  fmt_debug(out, e.from);
  out += ", what: ";
  // Shares subject_form with Graph, so targets look the same in both.
  list_of(out, e.what, [&](const GraphSubject& s) { subject_form(out, s); });
  out += " }";
}

// The switch opens the bracket and writes what identifies the function; the arguments and the
// closing bracket are common to all kinds. A Custom function therefore reads as `Custom(name,
// args)`.
void fmt_debug(std::string& out, const Function& f) {
  switch (f.kind) {
    case Function::Kind::Normal:
    case Function::Kind::Custom:
      out += f.kind == Function::Kind::Normal ? "Normal(" : "Custom(";
      debug_text(out, f.name);
      break;
    case Function::Kind::Script:
      // The source text has its own inner wrapper, closed within this case, so the arguments end
      // up beside it: `Script(Script(text), args)`.
      out += "Script(Script(";
      debug_text(out, f.name);
      out += ")";
      break;
    case Function::Kind::Anonymous:
      out += "Anonymous(";
      fmt_debug(out, f.callee);
      break;
  }
  out += ", ";
  values(out, f.args);
  // Only an anonymous call has a third item, the `computed` flag, placed after the arguments.
  if (f.kind == Function::Kind::Anonymous) {
    out += ", ";
    flag(out, f.computed);
  }
  out += ")";
}

void fmt_debug(std::string& out, const Subquery& s) {
  // Follows the rule used for block entries: without a statement the value is shown, so the
  // pointer is dereferenced only when it is set.
  if (s.kind == Subquery::Kind::Value || !s.statement) {
    wrapped_value(out, "Value", s.value);
    return;
  }
  statement_text(out, subquery_name(s.kind), *s.statement);
}

// Operands are rendered recursively and each level adds its own braces, so grouping is explicit
// and no precedence has to be worked out by the reader.
void fmt_debug(std::string& out, const Expression& e) {
  if (e.is_binary()) {
    out += "Binary { l: ";
    fmt_debug(out, e.l);
    out += ", o: " + e.o.debug() + ", r: ";
    fmt_debug(out, e.r);
    out += " }";
    return;
  }
  out += "Unary { o: " + e.o.debug() + ", v: ";
  // The single operand of a unary expression is stored in `l`, although its label is `v`; `r` is
  // not printed.
  fmt_debug(out, e.l);
  out += " }";
}

void fmt_debug(std::string& out, const Query& q) {
  out += "Query(Statements(";
  // Statements go through fmt_debug here, not through fmt_debug_record with a separate name as in
  // blocks and subqueries.
  list_of(out, q.statements, [&](const Statement& s) { fmt_debug(out, s); });
  out += "))";
}

void fmt_debug(std::string& out, const Model& m) {
  out += "Model { name: ";
  debug_text(out, m.name);
  out += ", version: ";
  debug_text(out, m.version);
  out += ", args: ";
  values(out, m.args);
  out += " }";
}

void fmt_debug(std::string& out, const Closure& c) {
  out += "Closure { args: ";
  // Each argument is a pair of name and kind. The return kind is optional, but the body is always
  // written.
  list_of(out, c.args, [&](const std::pair<std::string, Kind>& a) {
    out += "(";
    ident(out, a.first);
    out += ", ";
    fmt_debug(out, a.second);
    out += ")";
  });
  out += ", returns: ";
  opt_of(out, c.returns, [&](const Kind& k) { fmt_debug(out, k); });
  out += ", body: ";
  fmt_debug(out, c.body);
  out += " }";
}

void fmt_debug(std::string& out, const Refs& r) {
  out += "Refs(";
  using RefEntry = std::pair<std::optional<std::string>, std::optional<Idiom>>;
  // Table and path are optional independently of each other, so every entry keeps both positions
  // and a missing one can't be confused with the other.
  list_of(out, r.entries, [&](const RefEntry& e) {
    out += "(";
    opt_of(out, e.first, [&](const std::string& t) { table_form(out, t); });
    out += ", ";
    opt_of(out, e.second, [&](const Idiom& i) { fmt_debug(out, i); });
    out += ")";
  });
  out += ")";
}

}  // namespace qlr::engine::sql
