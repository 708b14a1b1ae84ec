// Diagnostic forms of the DEFINE statements and of the catalog pieces they
// hold: change feeds, references, permissions, table kinds, views, analyzer
// pieces and index parameters.
#include <charconv>

#include "engine/sql/text/render_debug_parts.h"
#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/sql/text/render_debug.h"
#include "engine/sql/text/render_debug_statements.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/text/stmt_admin_debug.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {

using namespace debug_parts;

namespace {

// The text sits inside a `Strand(...)` wrapper within the optional. The lambda renders just the
// held string; how presence or absence looks is up to opt_of.
void comment(std::string& out, const std::optional<std::string>& c) {
  opt_of(out, c, [&](const std::string& t) {
    out += "Strand(";
    debug_text(out, t);
    out += ")";
  });
}

// An id appears as bare decimal digits inside the optional, with no type wrapper of its own.
void opt_id(std::string& out, const std::optional<uint32_t>& id) {
  opt_of(out, id, [&](uint32_t n) { out += std::to_string(n); });
}

// The wrapper is added here around what fmt_debug appends, so callers such as changefeed must not
// write a second one.
void duration(std::string& out, const Duration& d) {
  out += "Duration(";
  fmt_debug(out, d);
  out += ")";
}

void uuid(std::string& out, const Uuid& u) { out += "Uuid(" + u.to_string() + ")"; }

void permission(std::string& out, const Permission& p) { out += debug_form(p); }

// Tags the value with its representation, so the integer 2 gives `Int(2)` while a float goes
// through debug_f64 inside `Float(...)`. Decimal is the fall-through case, reached once int and
// float are ruled out. number_text in render_debug_syntax.cpp writes the same forms, so a change
// to one needs the same change in the other.
void number(std::string& out, const Number& n) {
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

// 32-bit factors read back at their own precision: 1.2, not 1.2000000476837158.
void f32(std::string& out, float v) {
  // These values must leave early. Zero is below 1e-4 and would come out as `0e0` from the
  // scientific branch, NaN would gain a `.0` suffix, and infinity has no exponent mark for the
  // rewriting below to find.
  if (std::isnan(v) || std::isinf(v) || v == 0.0f) {
    debug_f64(out, v);
    return;
  }
  const float mag = std::fabs(v);
  char buf[64];
  // Magnitudes from 1e-4 up to but not including 1e16 print in fixed form: 0.0001f stays `0.0001`,
  // while 1e16f becomes `1e16`.
  const bool sci = mag >= 1e16f || mag < 1e-4f;
  // Without a precision argument, to_chars gives the shortest digits that read back to the same
  // float. Fixed form is limited to magnitudes below 1e16, so it has at most 16 integer digits and
  // fits the buffer easily.
  auto r = std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (sci) {
    // to_chars writes the exponent with a sign and at least two digits, which the next steps
    // reduce. For 2.5e-5f the text `2.5e-05` splits into `2.5` and `-05`, and is joined again as
    // `2.5e-5`; `1e+16` becomes `1e16`.
    const size_t e = s.find('e');
    std::string exp = s.substr(e + 1);
    const bool neg = exp[0] == '-';
    // The sign has to go before the zeros, because the loop looks only at the first character. The
    // loop stops at one digit, so the exponent can't become empty.
    if (exp[0] == '+' || exp[0] == '-') exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = s.substr(0, e) + "e" + (neg ? "-" : "") + exp;
  } else if (s.find('.') == std::string::npos) {
    // A whole number in fixed form has no point, so 3.0f arrives as `3` and leaves as `3.0`, which
    // keeps it distinct from an integer.
    s += ".0";
  }
  out += s;
}

void kind(std::string& out, const Kind& k) { fmt_debug(out, k); }

void changefeed(std::string& out, const ChangeFeed& c) {
  out += "ChangeFeed { expiry: ";
  duration(out, c.expiry);
  out += ", store_diff: ";
  flag(out, c.store_diff);
  out += " }";
}

void reference(std::string& out, const Reference& r) {
  // The enum value is the index, so the names must follow the order of the enumerators; a new
  // strategy needs its name at the matching position.
  static constexpr std::string_view kNames[] = {"Reject", "Ignore", "Cascade", "Unset", "Custom"};
  out += "Reference { on_delete: ";
  out += kNames[static_cast<size_t>(r.on_delete.kind)];
  // Custom is the one strategy with a payload. The others print as a bare name, for example
  // `Reference { on_delete: Cascade }`.
  if (r.on_delete.kind == ReferenceDeleteStrategy::Kind::Custom) {
    out += "(";
    fmt_debug(out, r.on_delete.custom);
    out += ")";
  }
  out += " }";
}

// The level supplies its own text through debug(), while the role is optional and goes through
// opt_of, with its name looked up by enum value.
void auth_limit(std::string& out, const AuthLimit& a) {
  static constexpr std::string_view kRoles[] = {"Viewer", "Editor", "Owner"};
  out += "AuthLimit { level: " + a.level.debug() + ", role: ";
  opt_of(out, a.role, [&](AuthLimit::Role r) { out += kRoles[static_cast<size_t>(r)]; });
  out += " }";
}

void permissions(std::string& out, const Permissions& p) {
  out += "Permissions { select: ";
  permission(out, p.select);
  out += ", create: ";
  permission(out, p.create);
  out += ", update: ";
  permission(out, p.update);
  out += ", delete: ";
  // The label is `delete` but the member is `del`, since `delete` is a reserved word in C++.
  permission(out, p.del);
  out += " }";
}

// Any and Normal are bare names. Relation repeats its name, once for the variant and once for the
// record inside it, and both end points are optional kinds.
void table_type(std::string& out, const TableType& t) {
  switch (t.kind) {
    case TableType::Kind::Any: out += "Any"; return;
    case TableType::Kind::Normal: out += "Normal"; return;
    case TableType::Kind::Relation:
      out += "Relation(Relation { from: ";
      opt_of(out, t.relation.from, [&](const Kind& k) { kind(out, k); });
      out += ", to: ";
      opt_of(out, t.relation.to, [&](const Kind& k) { kind(out, k); });
      out += ", enforced: ";
      flag(out, t.relation.enforced);
      out += " })";
      return;
  }
}

void view(std::string& out, const View& v) {
  out += "View { expr: ";
  fmt_debug(out, v.expr);
  // List and elements have separate wrappers: the source tables give `Tables(` around a list of
  // `Table(...)` items, and the grouping below nests `Groups(` and `Group(...)` the same way.
  out += ", what: Tables(";
  list_of(out, v.what, [&](const std::string& t) {
    out += "Table(";
    debug_text(out, t);
    out += ")";
  });
  out += "), cond: ";
  opt_of(out, v.cond, [&](const Value& c) {
    out += "Cond(";
    fmt_debug(out, c);
    out += ")";
  });
  out += ", group: ";
  // The optional surrounds the whole list, so a view without grouping stays distinct from one that
  // holds an empty list of groups.
  opt_of(out, v.group, [&](const std::vector<Idiom>& g) {
    out += "Groups(";
    list_of(out, g, [&](const Idiom& i) {
      out += "Group(";
      fmt_debug(out, i);
      out += ")";
    });
    out += ")";
  });
  out += " }";
}

void tokenizer(std::string& out, Tokenizer t) {
  // Indexed by the enum value, so the order here has to match Tokenizer; the language table below
  // relies on the same rule.
  static constexpr std::string_view kNames[] = {"Blank", "Camel", "Class", "Punct"};
  out += kNames[static_cast<size_t>(t)];
}

void language(std::string& out, Language l) {
  static constexpr std::string_view kNames[] = {
      "Arabic",    "Danish", "Dutch",      "English",  "Finnish", "French",  "German",  "Greek",   "Hungarian",
      "Italian",   "Norwegian", "Portuguese", "Romanian", "Russian", "Spanish", "Swedish", "Tamil", "Turkish"};
  out += kNames[static_cast<size_t>(l)];
}

// Every case returns by itself, because the shape differs: a bare name, two numbers, a language or
// a path.
void filter(std::string& out, const Filter& f) {
  switch (f.kind) {
    case Filter::Kind::Ascii: out += "Ascii"; return;
    case Filter::Kind::Lowercase: out += "Lowercase"; return;
    case Filter::Kind::Uppercase: out += "Uppercase"; return;
    case Filter::Kind::EdgeNgram:
    case Filter::Kind::Ngram:
      // Both n-gram kinds share the min and max members and differ only in the name, so bounds 2
      // and 10 give `EdgeNgram(2, 10)` or `Ngram(2, 10)`.
      out += f.kind == Filter::Kind::EdgeNgram ? "EdgeNgram(" : "Ngram(";
      out += std::to_string(f.min) + ", " + std::to_string(f.max) + ")";
      return;
    case Filter::Kind::Snowball:
      out += "Snowball(";
      language(out, f.language);
      out += ")";
      return;
    case Filter::Kind::Mapper:
      out += "Mapper(";
      debug_text(out, f.path);
      out += ")";
      return;
  }
}

void distance(std::string& out, const Distance& d) {
  out += distance_variant(d.kind);
  // Only Minkowski prints its order. For the other kinds the member is ignored, so an order of 3
  // shows as `(Int(3))` after the name or not at all.
  if (d.kind == Distance::Kind::Minkowski) {
    out += "(";
    number(out, d.order);
    out += ")";
  }
}

void vector_type(std::string& out, VectorType t) {
  out += to_string(t);
}

// Writes `name: value` without a separator, so callers add the `, ` between fields themselves.
// Values widen to 64 bits on the way in, which lets one helper serve narrower unsigned counters
// too.
void u(std::string& out, std::string_view name, uint64_t v) {
  out += name;
  out += ": " + std::to_string(v);
}

void search_params(std::string& out, const SearchParams& p) {
  out += "SearchParams { az: ";
  ident(out, p.az);
  out += ", hl: ";
  flag(out, p.hl);
  out += ", sc: ";
  // Vs has no payload. The other branch prints both factors through f32 rather than debug_f64,
  // which would show the digits of the widened value.
  if (p.sc.kind == Scoring::Kind::Vs) {
    out += "Vs";
  } else {
    out += "Bm { k1: ";
    f32(out, p.sc.k1);
    out += ", b: ";
    f32(out, p.sc.b);
    out += " }";
  }
  out += ", ";
  u(out, "doc_ids_order", p.doc_ids_order);
  out += ", ";
  u(out, "doc_lengths_order", p.doc_lengths_order);
  out += ", ";
  u(out, "postings_order", p.postings_order);
  out += ", ";
  u(out, "terms_order", p.terms_order);
  out += ", ";
  u(out, "doc_ids_cache", p.doc_ids_cache);
  out += ", ";
  u(out, "doc_lengths_cache", p.doc_lengths_cache);
  out += ", ";
  u(out, "postings_cache", p.postings_cache);
  out += ", ";
  u(out, "terms_cache", p.terms_cache);
  out += " }";
}

void mtree_params(std::string& out, const MTreeParams& p) {
  out += "MTreeParams { ";
  u(out, "dimension", p.dimension);
  out += ", distance: ";
  distance(out, p.distance);
  out += ", vector_type: ";
  vector_type(out, p.vector_type);
  out += ", ";
  u(out, "capacity", p.capacity);
  out += ", ";
  u(out, "doc_ids_order", p.doc_ids_order);
  out += ", ";
  u(out, "doc_ids_cache", p.doc_ids_cache);
  out += ", ";
  u(out, "mtree_cache", p.mtree_cache);
  out += " }";
}

// The field order is part of the output, so a new member needs a deliberate place. `ml` is a
// Number and therefore prints with its tag, unlike the plain counters written by u.
void hnsw_params(std::string& out, const HnswParams& p) {
  out += "HnswParams { ";
  u(out, "dimension", p.dimension);
  out += ", distance: ";
  distance(out, p.distance);
  out += ", vector_type: ";
  vector_type(out, p.vector_type);
  out += ", ";
  u(out, "m", p.m);
  out += ", ";
  u(out, "m0", p.m0);
  out += ", ";
  u(out, "ef_construction", p.ef_construction);
  out += ", extend_candidates: ";
  flag(out, p.extend_candidates);
  out += ", keep_pruned_connections: ";
  flag(out, p.keep_pruned_connections);
  out += ", ml: ";
  number(out, p.ml);
  out += " }";
}

// Kinds without parameters return at once. Those with parameters open a bracket, render their own
// record and break, so that they meet at the shared closing bracket after the switch.
void index(std::string& out, const Index& i) {
  switch (i.kind) {
    case Index::Kind::Idx: out += "Idx"; return;
    case Index::Kind::Uniq: out += "Uniq"; return;
    case Index::Kind::Count: out += "Count"; return;
    case Index::Kind::Search:
      out += "Search(";
      search_params(out, i.search);
      break;
    case Index::Kind::MTree:
      out += "MTree(";
      mtree_params(out, i.mtree);
      break;
    case Index::Kind::Hnsw:
      out += "Hnsw(";
      hnsw_params(out, i.hnsw);
      break;
  }
  out += ")";
}

// Starts with a comma, so at least one field must already be written. It leaves the record open,
// which lets callers add further fields or close the brace.
void tail(std::string& out, bool if_not_exists, bool overwrite) {
  out += ", if_not_exists: ";
  flag(out, if_not_exists);
  out += ", overwrite: ";
  flag(out, overwrite);
}

// The record overloads are chosen by statement type from the visitor in fmt_debug. Each writes the
// type name and the fields, while the outer variant name and its brackets come from that caller.
void record(std::string& out, const DefineNamespaceStatement& s) {
  out += "DefineNamespaceStatement { id: ";
  opt_id(out, s.id);
  out += ", name: ";
  ident(out, s.name);
  out += ", comment: ";
  comment(out, s.comment);
  tail(out, s.if_not_exists, s.overwrite);
  out += " }";
}

void record(std::string& out, const DefineDatabaseStatement& s) {
  out += "DefineDatabaseStatement { id: ";
  opt_id(out, s.id);
  out += ", name: ";
  ident(out, s.name);
  out += ", comment: ";
  comment(out, s.comment);
  out += ", changefeed: ";
  opt_of(out, s.changefeed, [&](const ChangeFeed& c) { changefeed(out, c); });
  tail(out, s.if_not_exists, s.overwrite);
  out += " }";
}

void record(std::string& out, const DefineFunctionStatement& s) {
  out += "DefineFunctionStatement { name: ";
  ident(out, s.name);
  out += ", args: ";
  // Each argument is a tuple of name and kind, the same shape that closures use for theirs.
  list_of(out, s.args, [&](const std::pair<std::string, Kind>& a) {
    out += "(";
    ident(out, a.first);
    out += ", ";
    kind(out, a.second);
    out += ")";
  });
  out += ", block: ";
  fmt_debug(out, s.block);
  out += ", comment: ";
  comment(out, s.comment);
  out += ", permissions: ";
  permission(out, s.permissions);
  // The two flags stand in the middle here: the return kind and the auth limit come after them,
  // which is why tail does not close the record.
  tail(out, s.if_not_exists, s.overwrite);
  out += ", returns: ";
  opt_of(out, s.returns, [&](const Kind& k) { kind(out, k); });
  out += ", auth_limit: ";
  auth_limit(out, s.auth_limit);
  out += " }";
}

void record(std::string& out, const DefineAnalyzerStatement& s) {
  out += "DefineAnalyzerStatement { name: ";
  ident(out, s.name);
  out += ", function: ";
  opt_ident(out, s.function);
  out += ", tokenizers: ";
  // Two levels are kept apart: whether a tokenizer list was given at all, and what it holds.
  // Filters follow the same pattern.
  opt_of(out, s.tokenizers,
         [&](const std::vector<Tokenizer>& ts) { list_of(out, ts, [&](Tokenizer t) { tokenizer(out, t); }); });
  out += ", filters: ";
  opt_of(out, s.filters,
         [&](const std::vector<Filter>& fs) { list_of(out, fs, [&](const Filter& f) { filter(out, f); }); });
  out += ", comment: ";
  comment(out, s.comment);
  tail(out, s.if_not_exists, s.overwrite);
  out += " }";
}

void record(std::string& out, const DefineParamStatement& s) {
  out += "DefineParamStatement { name: ";
  ident(out, s.name);
  out += ", value: ";
  fmt_debug(out, s.value);
  out += ", comment: ";
  comment(out, s.comment);
  out += ", permissions: ";
  permission(out, s.permissions);
  tail(out, s.if_not_exists, s.overwrite);
  out += " }";
}

void record(std::string& out, const DefineTableStatement& s) {
  out += "DefineTableStatement { id: ";
  opt_id(out, s.id);
  out += ", name: ";
  ident(out, s.name);
  out += ", drop: ";
  flag(out, s.drop);
  out += ", full: ";
  flag(out, s.full);
  out += ", view: ";
  opt_of(out, s.view, [&](const View& v) { view(out, v); });
  out += ", permissions: ";
  permissions(out, s.permissions);
  out += ", changefeed: ";
  opt_of(out, s.changefeed, [&](const ChangeFeed& c) { changefeed(out, c); });
  out += ", comment: ";
  comment(out, s.comment);
  // The flags are written by hand instead of through tail, because the table kind stands between
  // them and tail would put them side by side.
  out += ", if_not_exists: ";
  flag(out, s.if_not_exists);
  out += ", kind: ";
  table_type(out, s.kind);
  out += ", overwrite: ";
  flag(out, s.overwrite);
  out += ", cache_fields_ts: ";
  // The four cache stamps are part of the output, so two definitions that are otherwise equal
  // render differently when their stamps differ.
  uuid(out, s.cache_fields_ts);
  out += ", cache_events_ts: ";
  uuid(out, s.cache_events_ts);
  out += ", cache_tables_ts: ";
  uuid(out, s.cache_tables_ts);
  out += ", cache_indexes_ts: ";
  uuid(out, s.cache_indexes_ts);
  out += " }";
}

void record(std::string& out, const DefineEventStatement& s) {
  out += "DefineEventStatement { name: ";
  ident(out, s.name);
  out += ", what: ";
  ident(out, s.what);
  out += ", when: ";
  fmt_debug(out, s.when);
  // The actions of the event are a list of values inside one `Values(...)` wrapper, closed
  // together with the start of the comment label.
  out += ", then: Values(";
  list_of(out, s.then, [&](const Value& v) { fmt_debug(out, v); });
  out += "), comment: ";
  comment(out, s.comment);
  tail(out, s.if_not_exists, s.overwrite);
  out += ", auth_limit: ";
  auth_limit(out, s.auth_limit);
  out += " }";
}

void record(std::string& out, const DefineFieldStatement& s) {
  out += "DefineFieldStatement { name: ";
  // The name goes through fmt_debug, not ident as in the other records here, while the owning
  // table in `what` is still written with ident.
  fmt_debug(out, s.name);
  out += ", what: ";
  ident(out, s.what);
  out += ", flex: ";
  flag(out, s.flex);
  out += ", kind: ";
  opt_of(out, s.kind, [&](const Kind& k) { kind(out, k); });
  out += ", readonly: ";
  flag(out, s.readonly);
  out += ", value: ";
  // Value, assertion and default are each optional and share the helper opt, so each label appears
  // even when the clause is absent.
  opt(out, s.value);
  out += ", assert: ";
  opt(out, s.assert);
  out += ", default: ";
  opt(out, s.default_value);
  out += ", permissions: ";
  permissions(out, s.permissions);
  out += ", comment: ";
  comment(out, s.comment);
  tail(out, s.if_not_exists, s.overwrite);
  out += ", reference: ";
  opt_of(out, s.reference, [&](const Reference& r) { reference(out, r); });
  out += ", default_always: ";
  flag(out, s.default_always);
  out += ", auth_limit: ";
  auth_limit(out, s.auth_limit);
  out += " }";
}

void record(std::string& out, const DefineIndexStatement& s) {
  out += "DefineIndexStatement { name: ";
  ident(out, s.name);
  out += ", what: ";
  ident(out, s.what);
  out += ", cols: ";
  // The wrapper is written here because idioms is called for the list alone; the index kind that
  // follows brings its own brackets, if it has parameters.
  out += "Idioms(";
  idioms(out, s.cols);
  out += ")";
  out += ", index: ";
  index(out, s.index);
  out += ", comment: ";
  comment(out, s.comment);
  tail(out, s.if_not_exists, s.overwrite);
  out += ", concurrently: ";
  flag(out, s.concurrently);
  out += ", defer: ";
  flag(out, s.defer);
  out += " }";
}

void record(std::string& out, const DefineModelStatement& s) {
  out += "DefineModelStatement { hash: ";
  // Hash and version are written as text through debug_text, but the name uses ident like the
  // names of the neighbouring records.
  debug_text(out, s.hash);
  out += ", name: ";
  ident(out, s.name);
  out += ", version: ";
  debug_text(out, s.version);
  out += ", comment: ";
  comment(out, s.comment);
  out += ", permissions: ";
  permission(out, s.permissions);
  tail(out, s.if_not_exists, s.overwrite);
  out += " }";
}

// Users and access methods get their whole text from debug_form, and the next two types append
// through fmt_debug. These thin overloads give the visitor one name to call for every statement
// type.
void record(std::string& out, const DefineUserStatement& s) { out += debug_form(s); }
void record(std::string& out, const DefineAccessStatement& s) { out += debug_form(s); }
void record(std::string& out, const DefineConfigStatement& s) { fmt_debug(out, s); }
void record(std::string& out, const DefineApiStatement& s) { fmt_debug(out, s); }

}  // namespace

// Produces the variant name around the record, as in `Param(DefineParamStatement { ... })`. The
// name comes from kind() and the record from the alternative held in body, so the two must agree.
void fmt_debug(std::string& out, const DefineStatement& s) {
  static constexpr std::string_view kNames[] = {"Namespace", "Database", "Function", "Analyzer", "Param",
                                                "Table",     "Event",    "Field",    "Index",    "User",
                                                "Model",     "Access",   "Config",   "Api"};
  // Ties the number of names to the number of kinds at compile time. It does not cover their
  // order, which must follow the values that kind() returns.
  static_assert(std::size(kNames) == kDefineKindCount);
  out += kNames[static_cast<size_t>(s.kind())];
  out += "(";
  // The variant holds pointer-like boxes, so each is dereferenced before overload resolution picks
  // the record function. A new alternative needs a matching overload or this call won't compile.
  std::visit([&](const auto& box) { record(out, *box); }, s.body);
  out += ")";
}

// The helpers above have internal linkage; these overloads make three of them reachable from other
// source files.
void fmt_debug(std::string& out, const Permissions& p) { permissions(out, p); }
void fmt_debug(std::string& out, const ChangeFeed& c) { changefeed(out, c); }
void fmt_debug(std::string& out, const TableType& t) { table_type(out, t); }

}  // namespace qlr::engine::sql
