#include "engine/sql/value/value_content.h"

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>
#include <variant>

#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind_content.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/syntax/syntax_content.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/value/define_content.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_content_parts.h"
#include "platform/content_numbers.h"
#include "platform/content_reader.h"
#include "platform/content_shapes.h"
#include "platform/time.h"

namespace qlr::engine::sql {

// Named (not anonymous) so that no helper here meets a namesake of another
// file of this layer in a unity batch.
namespace value_form_impl {

using platform::Content;
using platform::ContentField;
using platform::ContentVariant;
template <class T>
using R = Result<T, std::string>;
using Names = std::span<const std::string_view>;

constexpr std::string_view kPrefix = "$veldrindb::private::sql::";
constexpr std::string_view kNulWrite = "to be serialized string contained a null byte";

std::string marked(std::string_view type) { return std::string(kPrefix) + std::string(type); }

constexpr std::array<std::string_view, 31> kValueNames = {
    "None",   "Null",     "Bool",     "Number",   "Strand", "Duration", "Datetime",   "Uuid",
    "Array",  "Object",   "Geometry", "Bytes",    "Thing",  "Param",    "Idiom",      "Table",
    "Mock",   "Regex",    "Cast",     "Block",    "Range",  "Edges",    "Future",     "Constant",
    "Function", "Subquery", "Expression", "Query", "Model", "Closure", "Refs"};
static_assert(kValueNames.size() == kValueKindCount);

constexpr std::array<std::string_view, 3> kNumberNames = {"Int", "Float", "Decimal"};
constexpr std::array<std::string_view, 7> kIdNames = {"Number", "String", "Uuid",    "Array",
                                                      "Object", "Generate", "Range"};
constexpr std::array<std::string_view, 3> kGenNames = {"Rand", "Ulid", "Uuid"};
constexpr std::array<std::string_view, 3> kBoundNames = {"Unbounded", "Included", "Excluded"};
constexpr std::array<std::string_view, 7> kGeometryNames = {"Point",     "Line",      "Polygon",   "MultiPoint",
                                                            "MultiLine", "MultiPolygon", "Collection"};
constexpr std::array<std::string_view, 2> kMockNames = {"Count", "Range"};
constexpr std::array<std::string_view, 4> kFunctionNames = {"Normal", "Custom", "Script", "Anonymous"};
constexpr std::array<std::string_view, 2> kExpressionNames = {"Unary", "Binary"};
constexpr std::array<std::string_view, 3> kDirNames = {"In", "Out", "Both"};
constexpr std::array<std::string_view, 2> kSubjectNames = {"Table", "Range"};
constexpr std::array<std::string_view, 16> kPartNames = {
    "All",   "Flatten", "Last",   "First",       "Field",    "Index",   "Where", "Graph",
    "Value", "Start",   "Method", "Destructure", "Optional", "Recurse", "Doc",   "RepeatRecurse"};
constexpr std::array<std::string_view, 2> kOrderingNames = {"Random", "Order"};
constexpr std::array<std::string_view, 10> kGraphFields = {"dir",   "expr",  "what",  "cond",  "split",
                                                           "group", "order", "limit", "start", "alias"};
constexpr std::array<std::string_view, 4> kOrderFields = {"value", "collate", "numeric", "direction"};
constexpr std::array<std::string_view, 10> kDataNames = {
    "EmptyExpression",   "SetExpression",     "UnsetExpression",  "PatchExpression", "MergeExpression",
    "ReplaceExpression", "ContentExpression", "SingleExpression", "ValuesExpression", "UpdateExpression"};
constexpr std::array<std::string_view, 10> kWriteFields = {"only",   "what",    "with",     "data",    "cond",
                                                           "output", "timeout", "parallel", "explain", "version"};
constexpr std::array<std::string_view, 9> kInsertFields = {"into",    "data",     "ignore",   "update", "output",
                                                            "timeout", "parallel", "relation", "version"};
constexpr std::array<std::string_view, 9> kRelateFields = {"only", "kind",   "from",    "with",    "uniq",
                                                            "data", "output", "timeout", "parallel"};
constexpr std::array<std::string_view, 2> kWithNames = {"NoIndex", "Index"};
constexpr std::array<std::string_view, 17> kSelectFields = {
    "expr",  "omit",  "only",  "what",  "with",    "cond",    "split",   "group",    "order",
    "limit", "start", "fetch", "version", "timeout", "parallel", "explain", "tempfiles"};
constexpr std::array<std::string_view, 2> kRecurseNames = {"Fixed", "Range"};
constexpr std::array<std::string_view, 3> kInstructionNames = {"Path", "Collect", "Shortest"};
constexpr std::array<std::string_view, 4> kDestructureNames = {"All", "Field", "Aliased", "Destructure"};
constexpr std::array<std::string_view, 8> kDistanceNames = {"Chebyshev", "Cosine",    "Euclidean", "Hamming",
                                                            "Jaccard",   "Manhattan", "Minkowski", "Pearson"};
constexpr std::array<std::string_view, 25> kConstantNames = {
    "MathE",       "MathFrac1Pi", "MathFrac1Sqrt2", "MathFrac2Pi", "MathFrac2SqrtPi", "MathFracPi2", "MathFracPi3",
    "MathFracPi4", "MathFracPi6", "MathFracPi8",    "MathInf",     "MathLn10",        "MathLn2",     "MathLog102",
    "MathLog10E",  "MathLog210",  "MathLog2E",      "MathNegInf",  "MathPi",          "MathSqrt2",   "MathTau",
    "TimeEpoch",   "TimeMin",     "TimeMax",        "DurationMax"};
static_assert(kConstantNames.size() == kConstantCount);
constexpr std::array<std::string_view, 43> kOperatorNames = {
    "Neg",       "Not",        "Or",         "And",         "Tco",       "Nco",        "Add",
    "Sub",       "Mul",        "Div",        "Pow",         "Inc",       "Dec",        "Ext",
    "Equal",     "Exact",      "NotEqual",   "AllEqual",    "AnyEqual",  "Like",       "NotLike",
    "AllLike",   "AnyLike",    "Matches",    "LessThan",    "LessThanOrEqual", "MoreThan", "MoreThanOrEqual",
    "Contain",   "NotContain", "ContainAll", "ContainAny",  "ContainNone", "Inside",   "NotInside",
    "AllInside", "AnyInside",  "NoneInside", "Outside",     "Intersects", "Knn",       "Ann",
    "Rem"};
static_assert(kOperatorNames.size() == kOperatorCount);
constexpr std::array<std::string_view, 14> kSubqueryNames = {"Value",  "Ifelse", "Output", "Select", "Create",
                                                             "Update", "Delete", "Relate", "Insert", "Define",
                                                             "Remove", "Rebuild", "Upsert", "Alter"};
static_assert(kSubqueryNames.size() == kSubqueryKindCount);
constexpr std::array<std::string_view, 19> kEntryNames = {
    "Value",  "Set",    "Ifelse", "Select", "Create", "Update",   "Delete",  "Relate",  "Insert", "Output",
    "Define", "Remove", "Throw",  "Break",  "Continue", "Foreach", "Rebuild", "Upsert", "Alter"};
constexpr std::array<std::string_view, 31> kStatementNames = {
    "Value",  "Analyze", "Begin",  "Break",   "Continue", "Cancel", "Commit", "Create",
    "Define", "Delete",  "Foreach", "Ifelse", "Info",     "Insert", "Kill",   "Live",
    "Option", "Output",  "Relate", "Remove",  "Select",   "Set",    "Show",   "Sleep",
    "Update", "Throw",   "Use",    "Rebuild", "Upsert",   "Alter",  "Access"};
static_assert(kStatementNames.size() == kStatementKindCount);
constexpr std::array<std::string_view, 1> kAnalyzeNames = {"Idx"};
constexpr std::array<std::string_view, 1> kRebuildNames = {"Index"};
constexpr std::array<std::string_view, 2> kShowSinceNames = {"Timestamp", "Versionstamp"};
constexpr std::array<std::string_view, 6> kInfoNames = {"Root", "Ns", "Db", "Tb", "User", "Index"};
constexpr std::array<std::string_view, 4> kBaseNames = {"Root", "Ns", "Db", "Sc"};
constexpr std::array<std::string_view, 12> kRemoveNames = {"Namespace", "Database", "Function", "Analyzer",
                                                           "Access",    "Param",    "Table",    "Event",
                                                           "Field",     "Index",    "User",     "Model"};
static_assert(kRemoveNames.size() == std::variant_size_v<RemoveStatement::Body>);
constexpr std::array<std::string_view, 1> kAlterNames = {"Table"};
constexpr std::array<std::string_view, 14> kDefineNames = {"Namespace", "Database", "Function", "Analyzer", "Param",
                                                           "Table",     "Event",    "Field",    "Index",    "User",
                                                           "Model",     "Access",   "Config",   "Api"};
static_assert(kDefineNames.size() == std::variant_size_v<DefineStatement::Body>);
constexpr std::array<std::string_view, 4> kAccessNames = {"Grant", "Show", "Revoke", "Purge"};
constexpr std::array<std::string_view, 2> kGrantSubjectNames = {"Record", "User"};
constexpr std::array<std::string_view, 3> kTableTypeNames = {"Any", "Normal", "Relation"};
constexpr std::array<std::string_view, 8> kAlterTableFields = {"name",       "if_exists", "drop",    "full",
                                                               "permissions", "changefeed", "comment", "kind"};

// ---------------------------------------------------------------- writing

Content variant(std::string_view enum_name, Names names, size_t i, Content payload) {
  return Content::newtype_variant(std::string(enum_name), static_cast<uint32_t>(i), std::string(names[i]),
                                  std::move(payload));
}
Content unit(std::string_view enum_name, Names names, size_t i) {
  return Content::unit_variant(std::string(enum_name), static_cast<uint32_t>(i), std::string(names[i]));
}
Content tuple(std::string_view enum_name, Names names, size_t i, std::vector<Content> items) {
  return Content::tuple_variant(std::string(enum_name), static_cast<uint32_t>(i), std::string(names[i]),
                                std::move(items));
}
Content option(std::optional<Content> c) { return c ? Content::some(std::move(*c)) : Content::none(); }

R<Content> guarded_text(const std::string& text) {
  if (text.find('\0') != std::string::npos) return fail(std::string(kNulWrite));
  return Content::text(text);
}
R<Content> ident_form(const std::string& name) { return Content::newtype_struct("Ident", QLR_TRY(guarded_text(name))); }
R<Content> table_form(const std::string& name) {
  return Content::newtype_struct(marked("Table"), QLR_TRY(guarded_text(name)));
}

Content duration_form(const Duration& d) {
  std::vector<ContentField> f;
  f.push_back({"secs", Content::u64(d.secs())});
  f.push_back({"nanos", Content::u32(d.nanos())});
  return Content::newtype_struct(marked("Duration"), Content::fields_struct("Duration", std::move(f)));
}

// The expiry is the bare time-span struct, without the private newtype that
// a Duration value carries.
Content change_feed_form(const ChangeFeed& cf) {
  std::vector<ContentField> span;
  span.push_back({"secs", Content::u64(cf.expiry.secs())});
  span.push_back({"nanos", Content::u32(cf.expiry.nanos())});
  std::vector<ContentField> f;
  f.push_back({"expiry", Content::fields_struct("Duration", std::move(span))});
  f.push_back({"store_diff", Content::boolean(cf.store_diff)});
  return Content::fields_struct("ChangeFeed", std::move(f));
}

Content uuid_form(const Uuid& u) {
  const auto& b = u.bytes();
  return Content::newtype_struct(marked("Uuid"), Content::bytes(std::vector<uint8_t>(b.begin(), b.end())));
}

R<Content> values_seq(const std::vector<Value>& values) {
  std::vector<Content> items;
  items.reserve(values.size());
  for (const auto& v : values) items.push_back(QLR_TRY(value_form(v)));
  return Content::seq(std::move(items));
}

R<Content> array_form(const Array& a) {
  Content items = QLR_TRY(values_seq(a));
  return Content::newtype_struct(marked("Array"), std::move(items));
}

R<Content> object_form(const Object& o) {
  std::vector<platform::ContentEntry> entries;
  entries.reserve(o.size());
  for (const auto& [k, v] : o) {
    Content key = QLR_TRY(guarded_text(k));
    Content value = QLR_TRY(value_form(v));
    entries.push_back({std::move(key), std::move(value)});
  }
  return Content::newtype_struct(marked("Object"), Content::map(std::move(entries)));
}

R<Content> id_form(const Id& id);

R<Content> id_bound(BoundKind k, const Id& id) {
  const auto i = static_cast<size_t>(k);
  if (k == BoundKind::Unbounded) return unit("Bound", kBoundNames, i);
  return variant("Bound", kBoundNames, i, QLR_TRY(id_form(id)));
}

R<Content> id_range_form(const IdRange& r) {
  std::vector<ContentField> f;
  f.push_back({"beg", QLR_TRY(id_bound(r.beg_kind, r.beg))});
  f.push_back({"end", QLR_TRY(id_bound(r.end_kind, r.end))});
  return Content::fields_struct("IdRange", std::move(f));
}

R<Content> id_form(const Id& id) {
  const auto i = static_cast<size_t>(id.kind());
  switch (id.kind()) {
    case Id::Kind::Number: return variant("Id", kIdNames, i, Content::i64(id.as_number()));
    case Id::Kind::String: return variant("Id", kIdNames, i, Content::text(id.as_string()));
    case Id::Kind::Uuid: return variant("Id", kIdNames, i, uuid_form(id.as_uuid()));
    case Id::Kind::Array: return variant("Id", kIdNames, i, QLR_TRY(array_form(id.as_array())));
    case Id::Kind::Object: return variant("Id", kIdNames, i, QLR_TRY(object_form(id.as_object())));
    case Id::Kind::Generate:
      return variant("Id", kIdNames, i, unit("Gen", kGenNames, static_cast<size_t>(id.as_gen())));
    case Id::Kind::Range: return variant("Id", kIdNames, i, QLR_TRY(id_range_form(id.as_range())));
  }
  return Content();
}

R<Content> thing_form(const Thing& t) {
  std::vector<ContentField> f;
  f.push_back({"tb", Content::text(t.tb)});
  f.push_back({"id", QLR_TRY(id_form(t.id))});
  return Content::fields_struct(marked("Thing"), std::move(f));
}

Content coord_form(const Coord& c) {
  std::vector<ContentField> f;
  f.push_back({"x", Content::f64(c.x)});
  f.push_back({"y", Content::f64(c.y)});
  return Content::fields_struct("Coord", std::move(f));
}
Content line_form(const LineString& l) {
  std::vector<Content> items;
  items.reserve(l.size());
  for (const auto& c : l) items.push_back(coord_form(c));
  return Content::newtype_struct("LineString", Content::seq(std::move(items)));
}
Content polygon_form(const Polygon& p) {
  std::vector<Content> rings;
  for (const auto& r : p.interiors) rings.push_back(line_form(r));
  std::vector<ContentField> f;
  f.push_back({"exterior", line_form(p.exterior)});
  f.push_back({"interiors", Content::seq(std::move(rings))});
  return Content::fields_struct("Polygon", std::move(f));
}

Content geometry_form(const Geometry& g);

Content shape_form(const Geometry& g, bool members_whole) {
  switch (g.kind) {
    case Geometry::Kind::Point: return Content::newtype_struct("Point", coord_form(g.point));
    case Geometry::Kind::Line: return line_form(g.points);
    case Geometry::Kind::Polygon: return polygon_form(g.polygon);
    case Geometry::Kind::MultiPoint: {
      std::vector<Content> items;
      for (const auto& c : g.points) items.push_back(Content::newtype_struct("Point", coord_form(c)));
      return Content::newtype_struct("MultiPoint", Content::seq(std::move(items)));
    }
    case Geometry::Kind::MultiLine: {
      std::vector<Content> items;
      for (const auto& l : g.lines) items.push_back(line_form(l));
      return Content::newtype_struct("MultiLineString", Content::seq(std::move(items)));
    }
    case Geometry::Kind::MultiPolygon: {
      std::vector<Content> items;
      for (const auto& p : g.polygons) items.push_back(polygon_form(p));
      return Content::newtype_struct("MultiPolygon", Content::seq(std::move(items)));
    }
    case Geometry::Kind::Collection: {
      std::vector<Content> items;
      for (const auto& m : g.members) items.push_back(members_whole ? geometry_form(m) : shape_form(m, false));
      return Content::seq(std::move(items));
    }
  }
  return Content();
}

Content geometry_form(const Geometry& g) {
  return variant(marked("Geometry"), kGeometryNames, static_cast<size_t>(g.kind), shape_form(g, true));
}

R<Content> kind_form(const Kind& k) { return kind_to_content(k); }

Content distance_form(const Distance& d) {
  const auto i = static_cast<size_t>(d.kind);
  if (d.kind == Distance::Kind::Minkowski) return variant("Distance", kDistanceNames, i, number_to_content(d.order));
  return unit("Distance", kDistanceNames, i);
}

Content operator_form(const Operator& o) {
  const auto i = static_cast<size_t>(o.tag);
  switch (o.tag) {
    case Operator::Tag::Matches:
      return variant("Operator", kOperatorNames, i,
                     o.reference ? Content::some(Content::u8(*o.reference)) : Content::none());
    case Operator::Tag::Knn: {
      std::vector<Content> items;
      items.push_back(Content::u32(o.k));
      items.push_back(o.distance ? Content::some(distance_form(*o.distance)) : Content::none());
      return tuple("Operator", kOperatorNames, i, std::move(items));
    }
    case Operator::Tag::Ann: {
      std::vector<Content> items;
      items.push_back(Content::u32(o.k));
      items.push_back(Content::u32(o.ef));
      return tuple("Operator", kOperatorNames, i, std::move(items));
    }
    default: return unit("Operator", kOperatorNames, i);
  }
}

R<Content> idiom_form(const Idiom& idiom);

R<Content> destructure_form(const DestructurePart& d) {
  const auto i = static_cast<size_t>(d.kind);
  switch (d.kind) {
    case DestructurePart::Kind::All:
      return variant("DestructurePart", kDestructureNames, i, QLR_TRY(ident_form(d.field)));
    case DestructurePart::Kind::Field:
      return variant("DestructurePart", kDestructureNames, i, QLR_TRY(ident_form(d.field)));
    case DestructurePart::Kind::Aliased: {
      std::vector<Content> items;
      items.push_back(QLR_TRY(ident_form(d.field)));
      items.push_back(QLR_TRY(idiom_form(d.path)));
      return tuple("DestructurePart", kDestructureNames, i, std::move(items));
    }
    case DestructurePart::Kind::Destructure: {
      std::vector<Content> entries;
      for (const auto& e : d.entries) entries.push_back(QLR_TRY(destructure_form(e)));
      std::vector<Content> items;
      items.push_back(QLR_TRY(ident_form(d.field)));
      items.push_back(Content::seq(std::move(entries)));
      return tuple("DestructurePart", kDestructureNames, i, std::move(items));
    }
  }
  return Content();
}

R<Content> subjects_form(const std::vector<GraphSubject>& what) {
  std::vector<Content> subjects;
  for (const auto& s : what) {
    if (s.kind == GraphSubject::Kind::Table) {
      subjects.push_back(variant("GraphSubject", kSubjectNames, 0, QLR_TRY(table_form(s.table))));
    } else {
      std::vector<Content> items;
      items.push_back(QLR_TRY(table_form(s.table)));
      items.push_back(QLR_TRY(id_range_form(s.range)));
      subjects.push_back(tuple("GraphSubject", kSubjectNames, 1, std::move(items)));
    }
  }
  return Content::newtype_struct("GraphSubjects", Content::seq(std::move(subjects)));
}

R<Content> idioms_form(const char* list, const char* item, const std::vector<Idiom>& idioms) {
  std::vector<Content> items;
  for (const auto& i : idioms) items.push_back(Content::newtype_struct(item, QLR_TRY(idiom_form(i))));
  return Content::newtype_struct(list, Content::seq(std::move(items)));
}

R<Content> ordering_form(const Ordering& o) {
  if (o.kind == Ordering::Kind::Random) return unit("Ordering", kOrderingNames, 0);
  std::vector<Content> items;
  for (const auto& x : o.list) {
    std::vector<ContentField> f;
    f.push_back({"value", QLR_TRY(idiom_form(x.value))});
    f.push_back({"collate", Content::boolean(x.collate)});
    f.push_back({"numeric", Content::boolean(x.numeric)});
    f.push_back({"direction", Content::boolean(x.direction)});
    items.push_back(Content::fields_struct("Order", std::move(f)));
  }
  return variant("Ordering", kOrderingNames, 1, Content::newtype_struct("OrderList", Content::seq(std::move(items))));
}

R<Content> graph_form(const Graph& g) {
  auto opt_value = [](const char* name, const std::optional<Value>& v) -> R<Content> {
    if (!v) return Content::none();
    return Content::some(Content::newtype_struct(name, QLR_TRY(value_form(*v))));
  };
  std::vector<ContentField> f;
  f.push_back({"dir", unit("Dir", kDirNames, static_cast<size_t>(g.dir))});
  f.push_back({"expr", g.expr ? Content::some(QLR_TRY(fields_form(*g.expr))) : Content::none()});
  f.push_back({"what", QLR_TRY(subjects_form(g.what))});
  f.push_back({"cond", QLR_TRY(opt_value("Cond", g.cond))});
  f.push_back({"split", g.split ? Content::some(QLR_TRY(idioms_form("Splits", "Split", *g.split))) : Content::none()});
  f.push_back({"group", g.group ? Content::some(QLR_TRY(idioms_form("Groups", "Group", *g.group))) : Content::none()});
  f.push_back({"order", g.order ? Content::some(QLR_TRY(ordering_form(*g.order))) : Content::none()});
  f.push_back({"limit", QLR_TRY(opt_value("Limit", g.limit))});
  f.push_back({"start", QLR_TRY(opt_value("Start", g.start))});
  f.push_back({"alias", g.alias ? Content::some(QLR_TRY(idiom_form(*g.alias))) : Content::none()});
  return Content::fields_struct("Graph", std::move(f));
}

R<Content> part_form(const Part& p) {
  const auto i = static_cast<size_t>(p.kind);
  switch (p.kind) {
    case Part::Kind::All:
    case Part::Kind::Flatten:
    case Part::Kind::Last:
    case Part::Kind::First:
    case Part::Kind::Optional:
    case Part::Kind::Doc:
    case Part::Kind::RepeatRecurse: return unit("Part", kPartNames, i);
    case Part::Kind::Field: return variant("Part", kPartNames, i, QLR_TRY(ident_form(p.name)));
    case Part::Kind::Index: return variant("Part", kPartNames, i, number_to_content(p.index));
    case Part::Kind::Where:
    case Part::Kind::Value:
    case Part::Kind::Start:
      if (p.values.size() != 1) return fail("the path part " + std::string(kPartNames[i]) + " holds no value");
      return variant("Part", kPartNames, i, QLR_TRY(value_form(p.values[0])));
    case Part::Kind::Method: {
      std::vector<Content> items;
      items.push_back(QLR_TRY(guarded_text(p.name)));
      items.push_back(QLR_TRY(values_seq(p.values)));
      return tuple("Part", kPartNames, i, std::move(items));
    }
    case Part::Kind::Destructure: {
      std::vector<Content> entries;
      for (const auto& d : p.destructure) entries.push_back(QLR_TRY(destructure_form(d)));
      return variant("Part", kPartNames, i, Content::seq(std::move(entries)));
    }
    case Part::Kind::Recurse: {
      std::vector<Content> items;
      if (p.recurse.kind == Recurse::Kind::Fixed) {
        items.push_back(variant("Recurse", kRecurseNames, 0, Content::u32(p.recurse.depth)));
      } else {
        std::vector<Content> bounds;
        bounds.push_back(p.recurse.min ? Content::some(Content::u32(*p.recurse.min)) : Content::none());
        bounds.push_back(p.recurse.max ? Content::some(Content::u32(*p.recurse.max)) : Content::none());
        items.push_back(tuple("Recurse", kRecurseNames, 1, std::move(bounds)));
      }
      items.push_back(p.recurse_path.empty() ? Content::none() : Content::some(QLR_TRY(idiom_form(p.recurse_path[0]))));
      if (p.instruction.empty()) {
        items.push_back(Content::none());
      } else {
        const RecurseInstruction& ins = p.instruction[0];
        std::vector<ContentField> f;
        if (ins.kind == RecurseInstruction::Kind::Shortest) {
          if (ins.expects.size() != 1) return fail(std::string("a shortest-path instruction holds no target"));
          f.push_back({"expects", QLR_TRY(value_form(ins.expects[0]))});
        }
        f.push_back({"inclusive", Content::boolean(ins.inclusive)});
        const auto k = static_cast<uint32_t>(ins.kind);
        items.push_back(Content::some(
            Content::struct_variant("RecurseInstruction", k, std::string(kInstructionNames[k]), std::move(f))));
      }
      return tuple("Part", kPartNames, i, std::move(items));
    }
    case Part::Kind::Graph:
      if (!p.graph) break;
      return variant("Part", kPartNames, i, QLR_TRY(graph_form(*p.graph)));
  }
  return fail("the path part " + std::string(kPartNames[i]) + " has no generic form");
}

R<Content> idiom_form(const Idiom& idiom) {
  std::vector<Content> parts;
  parts.reserve(idiom.parts.size());
  for (const auto& p : idiom.parts) parts.push_back(QLR_TRY(part_form(p)));
  return Content::newtype_struct(marked("Idiom"), Content::seq(std::move(parts)));
}

R<Content> value_bound(BoundKind k, const Value& v) {
  const auto i = static_cast<size_t>(k);
  if (k == BoundKind::Unbounded) return unit("Bound", kBoundNames, i);
  return variant("Bound", kBoundNames, i, QLR_TRY(value_form(v)));
}

R<Content> range_form(const Range& r) {
  std::vector<ContentField> f;
  f.push_back({"beg", QLR_TRY(value_bound(r.beg_kind, r.beg))});
  f.push_back({"end", QLR_TRY(value_bound(r.end_kind, r.end))});
  return Content::fields_struct(marked("Range"), std::move(f));
}

R<Content> mock_form(const Mock& m) {
  std::vector<Content> items;
  items.push_back(Content::text(m.table));
  items.push_back(Content::u64(m.from));
  if (m.kind == Mock::Kind::Range) items.push_back(Content::u64(m.to));
  return tuple(marked("Mock"), kMockNames, static_cast<size_t>(m.kind), std::move(items));
}

R<Content> cast_form(const Cast& c) {
  std::vector<Content> items;
  items.push_back(QLR_TRY(kind_form(c.kind)));
  items.push_back(QLR_TRY(value_form(c.value)));
  return Content::tuple_struct(marked("Cast"), std::move(items));
}

R<Content> subjects_form(const std::vector<GraphSubject>& what);

R<Content> edges_form(const Edges& e) {
  std::vector<ContentField> f;
  f.push_back({"dir", unit("Dir", kDirNames, static_cast<size_t>(e.dir))});
  f.push_back({"from", QLR_TRY(thing_form(e.from))});
  f.push_back({"what", QLR_TRY(subjects_form(e.what))});
  return Content::fields_struct(marked("Edges"), std::move(f));
}

R<Content> function_form(const Function& fn) {
  const auto i = static_cast<size_t>(fn.kind);
  std::vector<Content> items;
  switch (fn.kind) {
    case Function::Kind::Normal:
    case Function::Kind::Custom: items.push_back(Content::text(fn.name)); break;
    case Function::Kind::Script:
      items.push_back(Content::newtype_struct("Script", QLR_TRY(guarded_text(fn.name))));
      break;
    case Function::Kind::Anonymous: items.push_back(QLR_TRY(value_form(fn.callee))); break;
  }
  items.push_back(QLR_TRY(values_seq(fn.args)));
  if (fn.kind == Function::Kind::Anonymous) items.push_back(Content::boolean(fn.computed));
  return tuple(marked("Function"), kFunctionNames, i, std::move(items));
}

R<Content> expression_form(const Expression& e) {
  std::vector<ContentField> f;
  if (e.is_binary()) {
    f.push_back({"l", QLR_TRY(value_form(e.l))});
    f.push_back({"o", operator_form(e.o)});
    f.push_back({"r", QLR_TRY(value_form(e.r))});
  } else {
    f.push_back({"o", operator_form(e.o)});
    f.push_back({"v", QLR_TRY(value_form(e.l))});
  }
  const size_t i = e.is_binary() ? 1 : 0;
  return Content::struct_variant(marked("Expression"), static_cast<uint32_t>(i), std::string(kExpressionNames[i]),
                                 std::move(f));
}

R<Content> model_form(const Model& m) {
  std::vector<ContentField> f;
  f.push_back({"name", Content::text(m.name)});
  f.push_back({"version", Content::text(m.version)});
  f.push_back({"args", QLR_TRY(values_seq(m.args))});
  return Content::fields_struct(marked("Model"), std::move(f));
}

R<Content> closure_form(const Closure& c) {
  std::vector<Content> args;
  for (const auto& [name, kind] : c.args) {
    std::vector<Content> pair;
    pair.push_back(QLR_TRY(ident_form(name)));
    pair.push_back(QLR_TRY(kind_form(kind)));
    args.push_back(Content::tuple(std::move(pair)));
  }
  std::vector<ContentField> f;
  f.push_back({"args", Content::seq(std::move(args))});
  f.push_back({"returns", c.returns ? Content::some(QLR_TRY(kind_form(*c.returns))) : Content::none()});
  f.push_back({"body", QLR_TRY(value_form(c.body))});
  return Content::fields_struct(marked("Closure"), std::move(f));
}

R<Content> refs_form(const Refs& r) {
  std::vector<Content> items;
  for (const auto& [table, path] : r.entries) {
    std::vector<Content> pair;
    pair.push_back(table ? Content::some(QLR_TRY(table_form(*table))) : Content::none());
    pair.push_back(path ? Content::some(QLR_TRY(idiom_form(*path))) : Content::none());
    items.push_back(Content::tuple(std::move(pair)));
  }
  return Content::newtype_struct(marked("Refs"), Content::seq(std::move(items)));
}

R<Content> block_form(const Block& b);

R<Content> fetchs_form(const Fetchs& fetch) {
  std::vector<Content> items;
  for (const auto& x : fetch) items.push_back(Content::newtype_struct("Fetch", QLR_TRY(value_form(x.value))));
  return Content::newtype_struct("Fetchs", Content::seq(std::move(items)));
}

template <class T, class F>
R<Content> optional_form(const std::optional<T>& v, F&& write) {
  if (!v) return Content::none();
  return Content::some(QLR_TRY(write(*v)));
}

R<Content> with_form(const With& w);

R<Content> select_form(const SelectStatement& st) {
  auto newtype_value = [](const char* name) {
    return [name](const auto& clause) -> R<Content> {
      return Content::newtype_struct(name, QLR_TRY(value_form(clause.value)));
    };
  };
  auto idiom_list = [](const char* list, const char* item) {
    return [list, item](const auto& clause) -> R<Content> {
      std::vector<Idiom> idioms;
      for (const auto& x : clause.list) idioms.push_back(x.value);
      return idioms_form(list, item, idioms);
    };
  };
  std::vector<ContentField> f;
  f.push_back({"expr", QLR_TRY(fields_form(st.expr))});
  f.push_back({"omit", QLR_TRY(optional_form(st.omit, [](const Idioms& o) -> R<Content> {
                 std::vector<Content> items;
                 for (const auto& i : o) items.push_back(QLR_TRY(idiom_form(i)));
                 return Content::newtype_struct("Idioms", Content::seq(std::move(items)));
               }))});
  f.push_back({"only", Content::boolean(st.only)});
  f.push_back({"what", Content::newtype_struct("Values", QLR_TRY(values_seq(st.what)))});
  f.push_back({"with", QLR_TRY(optional_form(st.with, with_form))});
  f.push_back({"cond", QLR_TRY(optional_form(st.cond, newtype_value("Cond")))});
  f.push_back({"split", QLR_TRY(optional_form(st.split, idiom_list("Splits", "Split")))});
  f.push_back({"group", QLR_TRY(optional_form(st.group, idiom_list("Groups", "Group")))});
  f.push_back({"order", QLR_TRY(optional_form(st.order, ordering_form))});
  f.push_back({"limit", QLR_TRY(optional_form(st.limit, newtype_value("Limit")))});
  f.push_back({"start", QLR_TRY(optional_form(st.start, newtype_value("Start")))});
  f.push_back({"fetch", QLR_TRY(optional_form(st.fetch, fetchs_form))});
  f.push_back({"version", QLR_TRY(optional_form(st.version, newtype_value("Version")))});
  f.push_back({"timeout", st.timeout ? Content::some(Content::newtype_struct("Timeout", duration_form(st.timeout->value)))
                                     : Content::none()});
  f.push_back({"parallel", Content::boolean(st.parallel)});
  f.push_back({"explain", st.explain ? Content::some(Content::newtype_struct("Explain", Content::boolean(st.explain->full)))
                                     : Content::none()});
  f.push_back({"tempfiles", Content::boolean(st.tempfiles)});
  return Content::fields_struct("SelectStatement", std::move(f));
}

R<Content> with_form(const With& w) {
  if (w.kind == With::Kind::NoIndex) return unit("With", kWithNames, 0);
  std::vector<Content> names;
  for (const auto& n : w.indexes) names.push_back(Content::text(n));
  return variant("With", kWithNames, 1, Content::seq(std::move(names)));
}

R<Content> assignments_form(const std::vector<Assignment>& list) {
  std::vector<Content> items;
  for (const auto& a : list) {
    std::vector<Content> t;
    t.push_back(QLR_TRY(idiom_form(a.path)));
    t.push_back(operator_form(a.op));
    t.push_back(QLR_TRY(value_form(a.value)));
    items.push_back(Content::tuple(std::move(t)));
  }
  return Content::seq(std::move(items));
}

R<Content> data_form(const Data& d) {
  const auto i = static_cast<size_t>(d.kind);
  switch (d.kind) {
    case Data::Kind::EmptyExpression: return unit("Data", kDataNames, i);
    case Data::Kind::SetExpression:
    case Data::Kind::UpdateExpression: return variant("Data", kDataNames, i, QLR_TRY(assignments_form(d.assignments)));
    case Data::Kind::UnsetExpression: {
      std::vector<Content> items;
      for (const auto& p : d.paths) items.push_back(QLR_TRY(idiom_form(p)));
      return variant("Data", kDataNames, i, Content::seq(std::move(items)));
    }
    case Data::Kind::ValuesExpression: {
      std::vector<Content> rows;
      for (const auto& row : d.rows) {
        std::vector<Content> cells;
        for (const auto& [path, v] : row) {
          std::vector<Content> t;
          t.push_back(QLR_TRY(idiom_form(path)));
          t.push_back(QLR_TRY(value_form(v)));
          cells.push_back(Content::tuple(std::move(t)));
        }
        rows.push_back(Content::seq(std::move(cells)));
      }
      return variant("Data", kDataNames, i, Content::seq(std::move(rows)));
    }
    default: return variant("Data", kDataNames, i, QLR_TRY(value_form(d.value)));
  }
}

// CREATE, UPDATE, UPSERT and DELETE: their fields in declaration order.
template <class T>
R<Content> write_statement_form(const char* name, const T& st) {
  std::vector<ContentField> f;
  f.push_back({"only", Content::boolean(st.only)});
  f.push_back({"what", Content::newtype_struct("Values", QLR_TRY(values_seq(st.what)))});
  if constexpr (requires { st.with; }) f.push_back({"with", QLR_TRY(optional_form(st.with, with_form))});
  if constexpr (requires { st.data; }) f.push_back({"data", QLR_TRY(optional_form(st.data, data_form))});
  if constexpr (requires { st.cond; })
    f.push_back({"cond", QLR_TRY(optional_form(st.cond, [](const Cond& c) -> R<Content> {
                   return Content::newtype_struct("Cond", QLR_TRY(value_form(c.value)));
                 }))});
  f.push_back({"output", QLR_TRY(optional_form(st.output, output_form))});
  f.push_back({"timeout", st.timeout ? Content::some(Content::newtype_struct("Timeout", duration_form(st.timeout->value)))
                                     : Content::none()});
  f.push_back({"parallel", Content::boolean(st.parallel)});
  if constexpr (requires { st.explain; })
    f.push_back({"explain", st.explain ? Content::some(Content::newtype_struct("Explain", Content::boolean(st.explain->full)))
                                       : Content::none()});
  if constexpr (requires { st.version; })
    f.push_back({"version", QLR_TRY(optional_form(st.version, [](const Version& v) -> R<Content> {
                   return Content::newtype_struct("Version", QLR_TRY(value_form(v.value)));
                 }))});
  return Content::fields_struct(name, std::move(f));
}

R<Content> timeout_form(const std::optional<Timeout>& t) {
  if (!t) return Content::none();
  return Content::some(Content::newtype_struct("Timeout", duration_form(t->value)));
}

R<Content> insert_form(const InsertStatement& st) {
  std::vector<ContentField> f;
  f.push_back({"into", st.into ? Content::some(QLR_TRY(value_form(*st.into))) : Content::none()});
  f.push_back({"data", QLR_TRY(data_form(st.data))});
  f.push_back({"ignore", Content::boolean(st.ignore)});
  f.push_back({"update", QLR_TRY(optional_form(st.update, data_form))});
  f.push_back({"output", QLR_TRY(optional_form(st.output, output_form))});
  f.push_back({"timeout", QLR_TRY(timeout_form(st.timeout))});
  f.push_back({"parallel", Content::boolean(st.parallel)});
  f.push_back({"relation", Content::boolean(st.relation)});
  f.push_back({"version", QLR_TRY(optional_form(st.version, [](const Version& v) -> R<Content> {
                 return Content::newtype_struct("Version", QLR_TRY(value_form(v.value)));
               }))});
  return Content::fields_struct("InsertStatement", std::move(f));
}

R<Content> relate_form(const RelateStatement& st) {
  std::vector<ContentField> f;
  f.push_back({"only", Content::boolean(st.only)});
  f.push_back({"kind", QLR_TRY(value_form(st.kind))});
  f.push_back({"from", QLR_TRY(value_form(st.from))});
  f.push_back({"with", QLR_TRY(value_form(st.with))});
  f.push_back({"uniq", Content::boolean(st.uniq)});
  f.push_back({"data", QLR_TRY(optional_form(st.data, data_form))});
  f.push_back({"output", QLR_TRY(optional_form(st.output, output_form))});
  f.push_back({"timeout", QLR_TRY(timeout_form(st.timeout))});
  f.push_back({"parallel", Content::boolean(st.parallel)});
  return Content::fields_struct("RelateStatement", std::move(f));
}

Content base_form(const Base& b) {
  const auto i = static_cast<size_t>(b.kind);
  if (b.kind == Base::Kind::Sc) return variant("Base", kBaseNames, i, Content::newtype_struct("Ident", Content::text(b.name)));
  return unit("Base", kBaseNames, i);
}

R<Content> info_form(const InfoStatement& s) {
  using K = InfoStatement::Kind;
  const auto i = static_cast<size_t>(s.kind);
  auto version = [&]() -> R<Content> {
    if (!s.version) return Content::none();
    return Content::some(QLR_TRY(value_form(*s.version)));
  };
  std::vector<Content> items;
  switch (s.kind) {
    case K::Root:
    case K::Ns: return variant("InfoStatement", kInfoNames, i, Content::boolean(s.structured));
    case K::Db:
      items.push_back(Content::boolean(s.structured));
      items.push_back(QLR_TRY(version()));
      break;
    case K::Tb:
      items.push_back(QLR_TRY(ident_form(s.name)));
      items.push_back(Content::boolean(s.structured));
      items.push_back(QLR_TRY(version()));
      break;
    case K::User:
      items.push_back(QLR_TRY(ident_form(s.name)));
      items.push_back(s.base ? Content::some(base_form(*s.base)) : Content::none());
      items.push_back(Content::boolean(s.structured));
      break;
    case K::Index:
      items.push_back(QLR_TRY(ident_form(s.name)));
      items.push_back(QLR_TRY(ident_form(s.table)));
      items.push_back(Content::boolean(s.structured));
      break;
  }
  return tuple("InfoStatement", kInfoNames, i, std::move(items));
}

// A REMOVE record: its name, then the base, table or version it has, the
// IF EXISTS flag and EXPUNGE where it has one, every member required.
template <class T>
R<Content> remove_record_form(const std::string& type, const T& st) {
  std::vector<ContentField> f;
  if constexpr (std::is_same_v<decltype(st.name), Idiom>)
    f.push_back({"name", QLR_TRY(idiom_form(st.name))});
  else
    f.push_back({"name", QLR_TRY(ident_form(st.name))});
  if constexpr (requires { st.base; }) f.push_back({"base", base_form(st.base)});
  if constexpr (requires { st.what; }) f.push_back({"what", QLR_TRY(ident_form(st.what))});
  if constexpr (requires { st.version; }) f.push_back({"version", Content::text(st.version)});
  f.push_back({"if_exists", Content::boolean(st.if_exists)});
  if constexpr (requires { st.expunge; }) f.push_back({"expunge", Content::boolean(st.expunge)});
  return Content::fields_struct(type, std::move(f));
}

R<Content> remove_form(const RemoveStatement& r) {
  const size_t i = r.body.index();
  auto record = QLR_TRY(std::visit(
      [&](const auto& st) { return remove_record_form("Remove" + std::string(kRemoveNames[i]) + "Statement", st); },
      r.body));
  return variant("RemoveStatement", kRemoveNames, i, std::move(record));
}

R<Content> table_type_form(const TableType& t) {
  const auto i = static_cast<size_t>(t.kind);
  if (t.kind != TableType::Kind::Relation) return unit("TableType", kTableTypeNames, i);
  std::vector<ContentField> f;
  f.push_back({"from", t.relation.from ? Content::some(QLR_TRY(kind_form(*t.relation.from))) : Content::none()});
  f.push_back({"to", t.relation.to ? Content::some(QLR_TRY(kind_form(*t.relation.to))) : Content::none()});
  f.push_back({"enforced", Content::boolean(t.relation.enforced)});
  return variant("TableType", kTableTypeNames, i, Content::fields_struct("Relation", std::move(f)));
}

// ALTER TABLE: every property but the name optional; CHANGEFEED and
// COMMENT optional twice (unchanged, removed, set).
R<Content> alter_form(const AlterStatement& a) {
  const AlterTableStatement& t = a.table;
  std::vector<ContentField> f;
  auto flag = [](const std::optional<bool>& b) { return b ? Content::some(Content::boolean(*b)) : Content::none(); };
  f.push_back({"name", QLR_TRY(ident_form(t.name))});
  f.push_back({"if_exists", Content::boolean(t.if_exists)});
  f.push_back({"drop", flag(t.drop)});
  f.push_back({"full", flag(t.full)});
  f.push_back({"permissions", t.permissions ? Content::some(QLR_TRY(permissions_form(*t.permissions))) : Content::none()});
  if (!t.changefeed) {
    f.push_back({"changefeed", Content::none()});
  } else if (!*t.changefeed) {
    f.push_back({"changefeed", Content::some(Content::none())});
  } else {
    f.push_back({"changefeed", Content::some(Content::some(change_feed_form(**t.changefeed)))});
  }
  if (!t.comment)
    f.push_back({"comment", Content::none()});
  else if (!*t.comment)
    f.push_back({"comment", Content::some(Content::none())});
  else
    f.push_back({"comment", Content::some(Content::some(
                                Content::newtype_struct(marked("Strand"), QLR_TRY(guarded_text(**t.comment)))))});
  f.push_back({"kind", t.kind ? Content::some(QLR_TRY(table_type_form(*t.kind))) : Content::none()});
  return variant("AlterStatement", kAlterNames, 0, Content::fields_struct("AlterTableStatement", std::move(f)));
}

// SHOW and REVOKE grants share their members.
template <class T>
R<Content> access_listing_form(const char* type, const T& st) {
  std::vector<ContentField> f;
  f.push_back({"ac", QLR_TRY(ident_form(st.ac))});
  f.push_back({"base", st.base ? Content::some(base_form(*st.base)) : Content::none()});
  f.push_back({"gr", st.gr ? Content::some(QLR_TRY(ident_form(*st.gr))) : Content::none()});
  f.push_back({"cond", st.cond ? Content::some(Content::newtype_struct("Cond", QLR_TRY(value_form(st.cond->value))))
                               : Content::none()});
  return Content::fields_struct(type, std::move(f));
}

R<Content> access_form(const AccessStatement& a) {
  const auto i = static_cast<size_t>(a.kind);
  std::vector<ContentField> f;
  switch (a.kind) {
    case AccessStatement::Kind::Grant: {
      const auto& g = a.grant;
      f.push_back({"ac", QLR_TRY(ident_form(g.ac))});
      f.push_back({"base", g.base ? Content::some(base_form(*g.base)) : Content::none()});
      const auto si = static_cast<size_t>(g.subject.kind);
      f.push_back({"subject", g.subject.kind == Subject::Kind::Record
                                  ? variant("Subject", kGrantSubjectNames, si, QLR_TRY(thing_form(g.subject.record)))
                                  : variant("Subject", kGrantSubjectNames, si, QLR_TRY(ident_form(g.subject.user)))});
      return variant("AccessStatement", kAccessNames, i, Content::fields_struct("AccessStatementGrant", std::move(f)));
    }
    case AccessStatement::Kind::Show:
      return variant("AccessStatement", kAccessNames, i, QLR_TRY(access_listing_form("AccessStatementShow", a.show)));
    case AccessStatement::Kind::Revoke:
      return variant("AccessStatement", kAccessNames, i,
                     QLR_TRY(access_listing_form("AccessStatementRevoke", a.revoke)));
    case AccessStatement::Kind::Purge: {
      const auto& p = a.purge;
      f.push_back({"ac", QLR_TRY(ident_form(p.ac))});
      f.push_back({"base", p.base ? Content::some(base_form(*p.base)) : Content::none()});
      f.push_back({"expired", Content::boolean(p.expired)});
      f.push_back({"revoked", Content::boolean(p.revoked)});
      f.push_back({"grace", duration_form(p.grace)});
      return variant("AccessStatement", kAccessNames, i, Content::fields_struct("AccessStatementPurge", std::move(f)));
    }
  }
  return Content();
}

R<Content> comment_form(const std::optional<std::string>& c) {
  if (!c) return Content::none();
  return Content::some(Content::newtype_struct(marked("Strand"), QLR_TRY(guarded_text(*c))));
}

// DEFINE NAMESPACE, DATABASE, PARAM and MODEL; the other kinds are written
// by define_content.cpp.
R<Content> define_form(const DefineStatement& d) {
  const size_t i = d.body.index();
  std::vector<ContentField> f;
  if (const auto* p = std::get_if<Box<DefineParamStatement>>(&d.body)) {
    const DefineParamStatement& st = **p;
    f.push_back({"name", QLR_TRY(ident_form(st.name))});
    f.push_back({"value", QLR_TRY(value_form(st.value))});
    f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
    f.push_back({"permissions", QLR_TRY(permission_form(st.permissions))});
    f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
    f.push_back({"overwrite", Content::boolean(st.overwrite)});
    return variant("DefineStatement", kDefineNames, i, Content::fields_struct("DefineParamStatement", std::move(f)));
  }
  auto ns_db = [&](const auto& st, const char* type) -> R<Content> {
    f.push_back({"id", st.id ? Content::some(Content::u32(*st.id)) : Content::none()});
    f.push_back({"name", QLR_TRY(ident_form(st.name))});
    f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
    if constexpr (requires { st.changefeed; }) {
      if (st.changefeed) {
        f.push_back({"changefeed", Content::some(change_feed_form(*st.changefeed))});
      } else {
        f.push_back({"changefeed", Content::none()});
      }
    }
    f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
    f.push_back({"overwrite", Content::boolean(st.overwrite)});
    return variant("DefineStatement", kDefineNames, i, Content::fields_struct(type, std::move(f)));
  };
  if (const auto* n = std::get_if<Box<DefineNamespaceStatement>>(&d.body)) return ns_db(**n, "DefineNamespaceStatement");
  if (const auto* b = std::get_if<Box<DefineDatabaseStatement>>(&d.body)) return ns_db(**b, "DefineDatabaseStatement");
  if (const auto* m = std::get_if<Box<DefineModelStatement>>(&d.body)) {
    const DefineModelStatement& st = **m;
    f.push_back({"hash", Content::text(st.hash)});
    f.push_back({"name", QLR_TRY(ident_form(st.name))});
    f.push_back({"version", Content::text(st.version)});
    f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
    f.push_back({"permissions", QLR_TRY(permission_form(st.permissions))});
    f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
    f.push_back({"overwrite", Content::boolean(st.overwrite)});
    return variant("DefineStatement", kDefineNames, i, Content::fields_struct("DefineModelStatement", std::move(f)));
  }
  return define_record_form(d);
}

// The statement records with generic forms (see the header).
R<Content> statement_record(const Statement& s) {
  std::vector<ContentField> f;
  switch (s.kind()) {
    case StatementKind::Value: return value_form(*s.value());
    case StatementKind::Begin: return Content::unit_struct("BeginStatement");
    case StatementKind::Break: return Content::unit_struct("BreakStatement");
    case StatementKind::Continue: return Content::unit_struct("ContinueStatement");
    case StatementKind::Cancel: return Content::unit_struct("CancelStatement");
    case StatementKind::Commit: return Content::unit_struct("CommitStatement");
    case StatementKind::Foreach: {
      const auto* fe = s.get<ForeachStatement>();
      Content param = QLR_TRY(ident_form(fe->param));
      f.push_back({"param", Content::newtype_struct(marked("Param"), std::move(param))});
      f.push_back({"range", QLR_TRY(value_form(fe->range))});
      f.push_back({"block", QLR_TRY(block_form(fe->block))});
      return Content::fields_struct("ForeachStatement", std::move(f));
    }
    case StatementKind::Ifelse: {
      const auto* ie = s.get<IfelseStatement>();
      std::vector<Content> pairs;
      for (const auto& [cond, body] : ie->exprs) {
        std::vector<Content> pair;
        pair.push_back(QLR_TRY(value_form(cond)));
        pair.push_back(QLR_TRY(value_form(body)));
        pairs.push_back(Content::tuple(std::move(pair)));
      }
      f.push_back({"exprs", Content::seq(std::move(pairs))});
      f.push_back({"close", ie->close ? Content::some(QLR_TRY(value_form(*ie->close))) : Content::none()});
      return Content::fields_struct("IfelseStatement", std::move(f));
    }
    case StatementKind::Select: return select_form(*s.get<SelectStatement>());
    case StatementKind::Create: return write_statement_form("CreateStatement", *s.get<CreateStatement>());
    case StatementKind::Update: return write_statement_form("UpdateStatement", *s.get<UpdateStatement>());
    case StatementKind::Upsert: return write_statement_form("UpsertStatement", *s.get<UpsertStatement>());
    case StatementKind::Delete: return write_statement_form("DeleteStatement", *s.get<DeleteStatement>());
    case StatementKind::Insert: return insert_form(*s.get<InsertStatement>());
    case StatementKind::Relate: return relate_form(*s.get<RelateStatement>());
    case StatementKind::Kill:
      f.push_back({"id", QLR_TRY(value_form(s.get<KillStatement>()->id))});
      return Content::fields_struct("KillStatement", std::move(f));
    case StatementKind::Output: {
      const auto* o = s.get<OutputStatement>();
      f.push_back({"what", QLR_TRY(value_form(o->what))});
      f.push_back({"fetch", QLR_TRY(optional_form(o->fetch, fetchs_form))});
      return Content::fields_struct("OutputStatement", std::move(f));
    }
    case StatementKind::Set: {
      const auto* st = s.get<SetStatement>();
      f.push_back({"name", Content::text(st->name)});
      f.push_back({"what", QLR_TRY(value_form(st->what))});
      f.push_back({"kind", st->kind ? Content::some(QLR_TRY(kind_form(*st->kind))) : Content::none()});
      return Content::fields_struct("SetStatement", std::move(f));
    }
    case StatementKind::Sleep:
      f.push_back({"duration", duration_form(s.get<SleepStatement>()->duration)});
      return Content::fields_struct("SleepStatement", std::move(f));
    case StatementKind::Throw:
      f.push_back({"error", QLR_TRY(value_form(s.get<ThrowStatement>()->error))});
      return Content::fields_struct("ThrowStatement", std::move(f));
    case StatementKind::Use: {
      const auto* u = s.get<UseStatement>();
      f.push_back({"ns", u->ns ? Content::some(Content::text(*u->ns)) : Content::none()});
      f.push_back({"db", u->db ? Content::some(Content::text(*u->db)) : Content::none()});
      return Content::fields_struct("UseStatement", std::move(f));
    }
    case StatementKind::Option: {
      const auto* o = s.get<OptionStatement>();
      f.push_back({"name", QLR_TRY(ident_form(o->name))});
      f.push_back({"what", Content::boolean(o->what)});
      return Content::fields_struct("OptionStatement", std::move(f));
    }
    case StatementKind::Analyze: {
      const auto* a = s.get<AnalyzeStatement>();
      std::vector<Content> items;
      items.push_back(QLR_TRY(ident_form(a->table)));
      items.push_back(QLR_TRY(ident_form(a->index)));
      return tuple("AnalyzeStatement", kAnalyzeNames, 0, std::move(items));
    }
    case StatementKind::Rebuild: {
      const auto& r = s.get<RebuildStatement>()->index;
      f.push_back({"name", QLR_TRY(ident_form(r.name))});
      f.push_back({"what", QLR_TRY(ident_form(r.what))});
      f.push_back({"if_exists", Content::boolean(r.if_exists)});
      return variant("RebuildStatement", kRebuildNames, 0, Content::fields_struct("RebuildIndexStatement", std::move(f)));
    }
    case StatementKind::Show: {
      const auto* sh = s.get<ShowStatement>();
      f.push_back({"table", sh->table ? Content::some(QLR_TRY(table_form(*sh->table))) : Content::none()});
      const auto si = static_cast<size_t>(sh->since.kind);
      f.push_back({"since", sh->since.kind == ShowSince::Kind::Timestamp
                                ? variant("ShowSince", kShowSinceNames, si,
                                          Content::newtype_struct(marked("Datetime"),
                                                                  Content::text(sh->since.timestamp.to_rfc3339())))
                                : variant("ShowSince", kShowSinceNames, si, Content::u64(sh->since.versionstamp))});
      f.push_back({"limit", sh->limit ? Content::some(Content::u32(*sh->limit)) : Content::none()});
      return Content::fields_struct("ShowStatement", std::move(f));
    }
    case StatementKind::Info: return info_form(*s.get<InfoStatement>());
    case StatementKind::Remove: return remove_form(*s.get<RemoveStatement>());
    case StatementKind::Alter: return alter_form(*s.get<AlterStatement>());
    case StatementKind::Access: return access_form(*s.get<AccessStatement>());
    case StatementKind::Define: return define_form(*s.get<DefineStatement>());
    case StatementKind::Live: {
      const auto* l = s.get<LiveStatement>();
      f.push_back({"id", uuid_form(l->id)});
      f.push_back({"node", uuid_form(l->node)});
      f.push_back({"expr", QLR_TRY(fields_form(l->expr))});
      f.push_back({"what", QLR_TRY(value_form(l->what))});
      f.push_back({"cond", QLR_TRY(optional_form(l->cond, [](const Cond& c) -> R<Content> {
                     return Content::newtype_struct("Cond", QLR_TRY(value_form(c.value)));
                   }))});
      f.push_back({"fetch", QLR_TRY(optional_form(l->fetch, fetchs_form))});
      f.push_back({"auth", l->auth ? Content::some(QLR_TRY(auth_form(*l->auth))) : Content::none()});
      f.push_back({"session", l->session ? Content::some(QLR_TRY(value_form(*l->session))) : Content::none()});
      return Content::fields_struct("LiveStatement", std::move(f));
    }
    default: break;
  }
  return fail("the statement " + std::string(kStatementNames[static_cast<size_t>(s.kind())]) +
              " has no generic form");
}

R<Content> entry_form(const Entry& e) {
  const auto i = static_cast<size_t>(e.kind);
  if (e.kind == Entry::Kind::Value) return variant("Entry", kEntryNames, i, QLR_TRY(value_form(e.value)));
  if (!e.statement) return fail(std::string("a block entry without its statement"));
  return variant("Entry", kEntryNames, i, QLR_TRY(statement_record(*e.statement)));
}

R<Content> block_form(const Block& b) {
  std::vector<Content> items;
  for (const auto& e : b.entries) items.push_back(QLR_TRY(entry_form(e)));
  return Content::newtype_struct(marked("Block"), Content::seq(std::move(items)));
}

R<Content> subquery_form(const Subquery& s) {
  const auto i = static_cast<size_t>(s.kind);
  if (s.kind == Subquery::Kind::Value) return variant(marked("Subquery"), kSubqueryNames, i, QLR_TRY(value_form(s.value)));
  if (!s.statement) return fail(std::string("a subquery without its statement"));
  return variant(marked("Subquery"), kSubqueryNames, i, QLR_TRY(statement_record(*s.statement)));
}

R<Content> query_form(const Query& q) {
  std::vector<Content> items;
  for (const auto& s : q.statements) items.push_back(QLR_TRY(statement_form(s)));
  return Content::newtype_struct(marked("Query"), Content::newtype_struct("Statements", Content::seq(std::move(items))));
}

// ---------------------------------------------------------------- reading

using platform::newtype_inner;
using platform::optional_member;
using platform::read_list;
using platform::read_tuple;
using platform::strict_unit_payload;

// The fields of a struct variant given in the enum node itself or as a map.
R<std::vector<const Content*>> variant_fields(const ContentVariant& v, Names fields) {
  if (!v.payload) return fail(platform::shape_error_message(*v.node, "a newtype enum variant of " + v.enum_name));
  if (!v.in_node) {
    if (v.payload->kind() != Content::Kind::Map)
      return fail(platform::shape_error_message(*v.payload, "an object-like enum variant of " + v.enum_name));
    return platform::read_fields(*v.payload, v.enum_name, fields);
  }
  if (v.payload->shape() != Content::Shape::Struct)
    return fail(platform::shape_error_message(*v.payload, "an object-like enum variant of " + v.enum_name));
  std::vector<const Content*> out(fields.size(), nullptr);
  for (const auto& f : v.payload->fields()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] != f.name) continue;
      if (out[i]) return fail(std::string("duplicate field `") + f.name + "`");
      out[i] = &f.value;
    }
  }
  return out;
}

R<const Content*> required(const std::vector<const Content*>& got, Names fields, size_t i) {
  if (!got[i]) return fail(platform::missing_field_message(fields[i]));
  return got[i];
}

R<std::string> guarded_read(const Content& c) { return platform::read_nul_free_text(c); }

R<Number> read_number(const Content& c) {
  const Content& n = newtype_inner(c);
  // A bare number node stands for the number itself (host input).
  if (n.kind() == Content::Kind::Number) {
    if (n.as_number().is_float()) return Number(n.as_number().f);
    auto i = n.as_number().to_i64();
    if (!i) return fail(std::string("integer out of range"));
    return Number(static_cast<long long>(*i));
  }
  auto v = QLR_TRY(platform::read_variant(n, marked("Number"), kNumberNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  switch (v.index) {
    case 0: return Number(static_cast<long long>(QLR_TRY(platform::read_i64(p))));
    case 1: return Number(QLR_TRY(platform::read_f64(p)));
    default: {
      auto d = Decimal::from_str(QLR_TRY(platform::read_text(p)));
      if (!d) return fail(std::string("invalid decimal"));
      return Number(*d);
    }
  }
}

R<Duration> read_duration(const Content& c) {
  constexpr std::array<std::string_view, 2> kFields = {"secs", "nanos"};
  auto f = QLR_TRY(platform::read_fields(newtype_inner(c), "Duration", kFields, true));
  const uint64_t secs = QLR_TRY(platform::read_u64(*QLR_TRY(required(f, kFields, 0))));
  const uint32_t nanos = QLR_TRY(platform::read_u32(*QLR_TRY(required(f, kFields, 1))));
  auto d = Duration::from_parts(secs, nanos);
  if (!d) return fail(std::string("overflow deserializing Duration"));
  return *d;
}

R<Datetime> read_datetime(const Content& c) {
  auto text = QLR_TRY(platform::read_text(c));
  auto d = Datetime::from_rfc3339(text);
  if (!d) return fail("invalid datetime: " + std::move(d).error());
  return *d;
}

R<Uuid> read_uuid(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Bytes) {
    if (n.as_bytes().size() != 16)
      return fail("invalid length " + std::to_string(n.as_bytes().size()) + ", expected 16 bytes");
    Uuid::Bytes b{};
    std::copy(n.as_bytes().begin(), n.as_bytes().end(), b.begin());
    return Uuid(b);
  }
  auto text = QLR_TRY(platform::read_text(n));
  auto u = Uuid::parse(text);
  if (!u) return fail("UUID parsing failed: invalid UUID `" + text + "`");
  return *u;
}

// A plain list of values (call arguments, model arguments).
R<Array> read_value_list(const Content& c) {
  auto items = QLR_TRY(read_list(c));
  Array out;
  out.reserve(platform::list_reservation(items.size(), sizeof(Value)));
  for (const auto& item : items) out.push_back(QLR_TRY(value_from_form(item)));
  return out;
}

// An array or a list of targets: a newtype over the list.
R<Array> read_values(const Content& c) { return read_value_list(newtype_inner(c)); }

R<Object> read_object(const Content& c) {
  auto entries = QLR_TRY(platform::read_map(c));
  Object out;
  for (const auto& e : entries) {
    auto key = QLR_TRY(guarded_read(e.key));
    out.insert(std::move(key), QLR_TRY(value_from_form(e.value)));
  }
  return out;
}

R<Id> read_id(const Content& c);

R<std::pair<BoundKind, Id>> read_id_bound(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(newtype_inner(c), "Bound", kBoundNames));
  if (v.index == 0) {
    QLR_TRY_VOID(strict_unit_payload(v));
    return std::pair{BoundKind::Unbounded, Id()};
  }
  return std::pair{static_cast<BoundKind>(v.index), QLR_TRY(read_id(*QLR_TRY(platform::newtype_payload(v))))};
}

R<IdRange> read_id_range(const Content& c) {
  constexpr std::array<std::string_view, 2> kFields = {"beg", "end"};
  auto f = QLR_TRY(platform::read_fields(c, "IdRange", kFields));
  auto beg = QLR_TRY(read_id_bound(*QLR_TRY(required(f, kFields, 0))));
  auto end = QLR_TRY(read_id_bound(*QLR_TRY(required(f, kFields, 1))));
  return IdRange{beg.first, std::move(beg.second), end.first, std::move(end.second)};
}

R<Id> read_id(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(newtype_inner(c), "Id", kIdNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  switch (v.index) {
    case 0: return Id(QLR_TRY(platform::read_i64(p)));
    case 1: {
      // Ids become keys, where a NUL would end the text early.
      auto s = QLR_TRY(platform::read_text(p));
      if (s.find('\0') != std::string::npos) return fail(std::string(kNulWrite));
      return Id::string(std::move(s));
    }
    case 2: return Id(QLR_TRY(read_uuid(p)));
    case 3: return Id(QLR_TRY(read_values(p)));
    case 4: return Id(QLR_TRY(read_object(p)));
    case 5: {
      auto g = QLR_TRY(platform::read_variant(newtype_inner(p), "Gen", kGenNames));
      QLR_TRY_VOID(strict_unit_payload(g));
      return Id(static_cast<Gen>(g.index));
    }
    default: return Id(QLR_TRY(read_id_range(p)));
  }
}

R<Thing> read_thing(const Content& c) {
  constexpr std::array<std::string_view, 2> kFields = {"tb", "id"};
  auto f = QLR_TRY(platform::read_fields(c, marked("Thing"), kFields));
  auto tb = QLR_TRY(platform::read_text(*QLR_TRY(required(f, kFields, 0))));
  if (tb.find('\0') != std::string::npos) return fail(std::string(kNulWrite));
  Id id = QLR_TRY(read_id(*QLR_TRY(required(f, kFields, 1))));
  return Thing{std::move(tb), std::move(id)};
}

R<Coord> read_coord(const Content& c) {
  constexpr std::array<std::string_view, 2> kFields = {"x", "y"};
  auto f = QLR_TRY(platform::read_fields(newtype_inner(c), "Coord", kFields));
  return Coord{QLR_TRY(platform::read_f64(*QLR_TRY(required(f, kFields, 0)))),
               QLR_TRY(platform::read_f64(*QLR_TRY(required(f, kFields, 1))))};
}

// A line string, and the points of a multi-point: newtypes over their
// list of coordinates.
R<LineString> read_line(const Content& c) {
  auto items = QLR_TRY(read_list(newtype_inner(c)));
  LineString out;
  out.reserve(platform::list_reservation(items.size(), sizeof(Coord)));
  for (const auto& p : items) out.push_back(QLR_TRY(read_coord(p)));
  return out;
}

R<Polygon> read_polygon(const Content& c) {
  constexpr std::array<std::string_view, 2> kFields = {"exterior", "interiors"};
  auto f = QLR_TRY(platform::read_fields(c, "Polygon", kFields));
  Polygon p;
  p.exterior = QLR_TRY(read_line(*QLR_TRY(required(f, kFields, 0))));
  for (const auto& r : QLR_TRY(read_list(*QLR_TRY(required(f, kFields, 1))))) p.interiors.push_back(QLR_TRY(read_line(r)));
  return p;
}

R<Geometry> read_geometry(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, marked("Geometry"), kGeometryNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  switch (static_cast<Geometry::Kind>(v.index)) {
    case Geometry::Kind::Point: {
      auto xy = QLR_TRY(read_coord(p));
      return Geometry::make_point(xy.x, xy.y);
    }
    case Geometry::Kind::Line: return Geometry::make_line(QLR_TRY(read_line(p)));
    case Geometry::Kind::Polygon: return Geometry::make_polygon(QLR_TRY(read_polygon(p)));
    case Geometry::Kind::MultiPoint: return Geometry::make_multi_point(QLR_TRY(read_line(p)));
    case Geometry::Kind::MultiLine: {
      std::vector<LineString> lines;
      for (const auto& l : QLR_TRY(read_list(newtype_inner(p)))) lines.push_back(QLR_TRY(read_line(l)));
      return Geometry::make_multi_line(std::move(lines));
    }
    case Geometry::Kind::MultiPolygon: {
      std::vector<Polygon> polys;
      for (const auto& q : QLR_TRY(read_list(newtype_inner(p)))) polys.push_back(QLR_TRY(read_polygon(q)));
      return Geometry::make_multi_polygon(std::move(polys));
    }
    case Geometry::Kind::Collection: {
      std::vector<Geometry> members;
      for (const auto& m : QLR_TRY(read_list(p))) members.push_back(QLR_TRY(read_geometry(m)));
      return Geometry::make_collection(std::move(members));
    }
  }
  return Geometry();
}

R<Distance> read_distance(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(newtype_inner(c), "Distance", kDistanceNames));
  Distance d;
  d.kind = static_cast<Distance::Kind>(v.index);
  if (d.kind == Distance::Kind::Minkowski)
    d.order = QLR_TRY(read_number(*QLR_TRY(platform::newtype_payload(v))));
  else
    QLR_TRY_VOID(strict_unit_payload(v));
  return d;
}

std::string variant_text(std::string_view enum_name, std::string_view v, size_t n) {
  return platform::tuple_variant_text(enum_name, v, n);
}

R<Operator> read_operator(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Operator", kOperatorNames));
  Operator o(static_cast<Operator::Tag>(v.index));
  switch (o.tag) {
    case Operator::Tag::Matches: {
      const Content* n = optional_member(*QLR_TRY(platform::newtype_payload(v)));
      if (n) {
        o.reference = QLR_TRY(platform::read_u8(*n));
      }
      return o;
    }
    case Operator::Tag::Knn: {
      auto items = QLR_TRY(platform::tuple_payload(v, 2, variant_text("Operator", "Knn", 2)));
      o.k = QLR_TRY(platform::read_u32(items[0]));
      if (const Content* d = optional_member(items[1])) o.distance = QLR_TRY(read_distance(*d));
      return o;
    }
    case Operator::Tag::Ann: {
      auto items = QLR_TRY(platform::tuple_payload(v, 2, variant_text("Operator", "Ann", 2)));
      o.k = QLR_TRY(platform::read_u32(items[0]));
      o.ef = QLR_TRY(platform::read_u32(items[1]));
      return o;
    }
    default: QLR_TRY_VOID(strict_unit_payload(v)); return o;
  }
}

R<Idiom> read_idiom(const Content& c);

R<DestructurePart> read_destructure(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "DestructurePart", kDestructureNames));
  DestructurePart d;
  d.kind = static_cast<DestructurePart::Kind>(v.index);
  switch (d.kind) {
    case DestructurePart::Kind::All:
    case DestructurePart::Kind::Field: d.field = QLR_TRY(guarded_read(*QLR_TRY(platform::newtype_payload(v)))); break;
    case DestructurePart::Kind::Aliased: {
      auto items = QLR_TRY(platform::tuple_payload(v, 2, variant_text("DestructurePart", "Aliased", 2)));
      d.field = QLR_TRY(guarded_read(items[0]));
      d.path = QLR_TRY(read_idiom(items[1]));
      break;
    }
    case DestructurePart::Kind::Destructure: {
      auto items = QLR_TRY(platform::tuple_payload(v, 2, variant_text("DestructurePart", "Destructure", 2)));
      d.field = QLR_TRY(guarded_read(items[0]));
      for (const auto& e : QLR_TRY(read_list(items[1]))) d.entries.push_back(QLR_TRY(read_destructure(e)));
      break;
    }
  }
  return d;
}

R<std::vector<GraphSubject>> read_subjects(const Content& c) {
  std::vector<GraphSubject> out;
  for (const auto& s : QLR_TRY(read_list(newtype_inner(c)))) {
    auto v = QLR_TRY(platform::read_variant(s, "GraphSubject", kSubjectNames));
    if (v.index == 0) {
      out.push_back(GraphSubject::of_table(QLR_TRY(guarded_read(*QLR_TRY(platform::newtype_payload(v))))));
    } else {
      auto items = QLR_TRY(platform::tuple_payload(v, 2, variant_text("GraphSubject", "Range", 2)));
      auto table = QLR_TRY(guarded_read(items[0]));
      out.push_back(GraphSubject::of_range(std::move(table), QLR_TRY(read_id_range(items[1]))));
    }
  }
  return out;
}

// A plain list of idioms (the paths of UNSET).
R<std::vector<Idiom>> read_idiom_list(const Content& c) {
  std::vector<Idiom> out;
  for (const auto& i : QLR_TRY(read_list(c))) out.push_back(QLR_TRY(read_idiom(i)));
  return out;
}

// OMIT, SPLIT and GROUP: newtypes over their list.
R<std::vector<Idiom>> read_idioms(const Content& c) { return read_idiom_list(newtype_inner(c)); }

R<Ordering> read_ordering(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(newtype_inner(c), "Ordering", kOrderingNames));
  Ordering o;
  if (v.index == 0) {
    QLR_TRY_VOID(strict_unit_payload(v));
    o.kind = Ordering::Kind::Random;
    return o;
  }
  for (const auto& x : QLR_TRY(read_list(newtype_inner(*QLR_TRY(platform::newtype_payload(v)))))) {
    auto f = QLR_TRY(platform::read_fields(x, "Order", kOrderFields));
    Order item;
    item.value = QLR_TRY(read_idiom(*QLR_TRY(required(f, kOrderFields, 0))));
    item.collate = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kOrderFields, 1))));
    item.numeric = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kOrderFields, 2))));
    item.direction = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kOrderFields, 3))));
    o.list.push_back(std::move(item));
  }
  return o;
}

R<Graph> read_graph(const Content& c) {
  auto f = QLR_TRY(platform::read_fields(c, "Graph", kGraphFields));
  Graph g;
  auto dir = QLR_TRY(platform::read_variant(*QLR_TRY(required(f, kGraphFields, 0)), "Dir", kDirNames));
  QLR_TRY_VOID(strict_unit_payload(dir));
  g.dir = static_cast<Dir>(dir.index);
  const Content* what = QLR_TRY(required(f, kGraphFields, 2));
  auto present = [&](size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; };
  if (const Content* x = present(1)) g.expr = QLR_TRY(fields_from_form(*x));
  g.what = QLR_TRY(read_subjects(*what));
  if (const Content* x = present(3)) g.cond = QLR_TRY(value_from_form(newtype_inner(*x)));
  if (const Content* x = present(4)) g.split = QLR_TRY(read_idioms(*x));
  if (const Content* x = present(5)) g.group = QLR_TRY(read_idioms(*x));
  if (const Content* x = present(6)) g.order = QLR_TRY(read_ordering(*x));
  if (const Content* x = present(7)) g.limit = QLR_TRY(value_from_form(newtype_inner(*x)));
  if (const Content* x = present(8)) g.start = QLR_TRY(value_from_form(newtype_inner(*x)));
  if (const Content* x = present(9)) g.alias = QLR_TRY(read_idiom(*x));
  return g;
}

R<Part> read_part(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Part", kPartNames));
  Part p;
  p.kind = static_cast<Part::Kind>(v.index);
  switch (p.kind) {
    case Part::Kind::Field: p.name = QLR_TRY(guarded_read(*QLR_TRY(platform::newtype_payload(v)))); break;
    case Part::Kind::Index: p.index = QLR_TRY(read_number(*QLR_TRY(platform::newtype_payload(v)))); break;
    case Part::Kind::Where:
    case Part::Kind::Value:
    case Part::Kind::Start: p.values.push_back(QLR_TRY(value_from_form(*QLR_TRY(platform::newtype_payload(v))))); break;
    case Part::Kind::Method: {
      auto items = QLR_TRY(platform::tuple_payload(v, 2, variant_text("Part", "Method", 2)));
      p.name = QLR_TRY(guarded_read(items[0]));
      p.values = QLR_TRY(read_value_list(items[1]));
      break;
    }
    case Part::Kind::Destructure:
      for (const auto& e : QLR_TRY(read_list(*QLR_TRY(platform::newtype_payload(v)))))
        p.destructure.push_back(QLR_TRY(read_destructure(e)));
      break;
    case Part::Kind::Recurse: {
      auto items = QLR_TRY(platform::tuple_payload(v, 3, variant_text("Part", "Recurse", 3)));
      auto bound = QLR_TRY(platform::read_variant(items[0], "Recurse", kRecurseNames));
      if (bound.index == 0) {
        p.recurse.kind = Recurse::Kind::Fixed;
        p.recurse.depth = QLR_TRY(platform::read_u32(*QLR_TRY(platform::newtype_payload(bound))));
      } else {
        auto mm = QLR_TRY(platform::tuple_payload(bound, 2, variant_text("Recurse", "Range", 2)));
        p.recurse.kind = Recurse::Kind::Range;
        if (const Content* m = optional_member(mm[0])) p.recurse.min = QLR_TRY(platform::read_u32(*m));
        if (const Content* m = optional_member(mm[1])) p.recurse.max = QLR_TRY(platform::read_u32(*m));
      }
      if (const Content* path = optional_member(items[1])) p.recurse_path.push_back(QLR_TRY(read_idiom(*path)));
      if (const Content* in = optional_member(items[2])) {
        auto iv = QLR_TRY(platform::read_variant(*in, "RecurseInstruction", kInstructionNames));
        RecurseInstruction ins;
        ins.kind = static_cast<RecurseInstruction::Kind>(iv.index);
        if (ins.kind == RecurseInstruction::Kind::Shortest) {
          constexpr std::array<std::string_view, 2> kFields = {"expects", "inclusive"};
          auto f = QLR_TRY(variant_fields(iv, kFields));
          ins.expects.push_back(QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 0)))));
          ins.inclusive = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kFields, 1))));
        } else {
          constexpr std::array<std::string_view, 1> kFields = {"inclusive"};
          auto f = QLR_TRY(variant_fields(iv, kFields));
          ins.inclusive = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kFields, 0))));
        }
        p.instruction.push_back(std::move(ins));
      }
      break;
    }
    case Part::Kind::Graph:
      p.graph = std::make_shared<const Graph>(QLR_TRY(read_graph(*QLR_TRY(platform::newtype_payload(v)))));
      break;
    default: QLR_TRY_VOID(strict_unit_payload(v)); break;
  }
  return p;
}

R<Idiom> read_idiom(const Content& c) {
  auto items = QLR_TRY(read_list(newtype_inner(c)));
  Idiom out;
  out.parts.reserve(platform::list_reservation(items.size(), sizeof(Part)));
  for (const auto& p : items) out.parts.push_back(QLR_TRY(read_part(p)));
  return out;
}

R<std::pair<BoundKind, Value>> read_value_bound(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(newtype_inner(c), "Bound", kBoundNames));
  if (v.index == 0) {
    QLR_TRY_VOID(strict_unit_payload(v));
    return std::pair{BoundKind::Unbounded, Value()};
  }
  return std::pair{static_cast<BoundKind>(v.index), QLR_TRY(value_from_form(*QLR_TRY(platform::newtype_payload(v))))};
}

R<Range> read_range(const Content& c) {
  constexpr std::array<std::string_view, 2> kFields = {"beg", "end"};
  auto f = QLR_TRY(platform::read_fields(c, marked("Range"), kFields));
  auto beg = QLR_TRY(read_value_bound(*QLR_TRY(required(f, kFields, 0))));
  auto end = QLR_TRY(read_value_bound(*QLR_TRY(required(f, kFields, 1))));
  Range r;
  r.beg_kind = beg.first;
  r.beg = std::move(beg.second);
  r.end_kind = end.first;
  r.end = std::move(end.second);
  return r;
}

R<Mock> read_mock(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, marked("Mock"), kMockNames));
  Mock m;
  m.kind = static_cast<Mock::Kind>(v.index);
  const size_t n = m.kind == Mock::Kind::Count ? 2 : 3;
  auto items = QLR_TRY(platform::tuple_payload(v, n, variant_text("Mock", kMockNames[v.index], n)));
  m.table = QLR_TRY(platform::read_text(items[0]));
  m.from = QLR_TRY(platform::read_u64(items[1]));
  if (n == 3) m.to = QLR_TRY(platform::read_u64(items[2]));
  return m;
}

R<Cast> read_cast(const Content& c) {
  // The shape is asked for under the marker, the length named by the type.
  QLR_TRY_VOID(platform::read_tuple_struct(c, marked("Cast"), 0));
  auto items = QLR_TRY(platform::read_tuple_struct(c, "Cast", 2));
  Cast out;
  out.kind = QLR_TRY(kind_from_content(items[0]));
  out.value = QLR_TRY(value_from_form(items[1]));
  return out;
}

R<std::string> read_table(const Content& c) { return guarded_read(c); }

R<Edges> read_edges(const Content& c) {
  constexpr std::array<std::string_view, 3> kFields = {"dir", "from", "what"};
  auto f = QLR_TRY(platform::read_fields(c, marked("Edges"), kFields));
  Edges e;
  auto dir = QLR_TRY(platform::read_variant(*QLR_TRY(required(f, kFields, 0)), "Dir", kDirNames));
  QLR_TRY_VOID(strict_unit_payload(dir));
  e.dir = static_cast<Dir>(dir.index);
  e.from = QLR_TRY(read_thing(*QLR_TRY(required(f, kFields, 1))));
  e.what = QLR_TRY(read_subjects(*QLR_TRY(required(f, kFields, 2))));
  return e;
}

R<Function> read_function(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, marked("Function"), kFunctionNames));
  Function fn;
  fn.kind = static_cast<Function::Kind>(v.index);
  const size_t n = fn.kind == Function::Kind::Anonymous ? 3 : 2;
  auto items = QLR_TRY(platform::tuple_payload(v, n, variant_text("Function", kFunctionNames[v.index], n)));
  switch (fn.kind) {
    case Function::Kind::Normal:
    case Function::Kind::Custom: fn.name = QLR_TRY(platform::read_text(items[0])); break;
    case Function::Kind::Script: fn.name = QLR_TRY(guarded_read(items[0])); break;
    case Function::Kind::Anonymous: fn.callee = QLR_TRY(value_from_form(items[0])); break;
  }
  fn.args = QLR_TRY(read_value_list(items[1]));
  if (n == 3) fn.computed = QLR_TRY(platform::read_bool(items[2]));
  return fn;
}

R<Expression> read_expression(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, marked("Expression"), kExpressionNames));
  if (v.index == 0) {
    constexpr std::array<std::string_view, 2> kFields = {"o", "v"};
    auto f = QLR_TRY(variant_fields(v, kFields));
    auto o = QLR_TRY(read_operator(*QLR_TRY(required(f, kFields, 0))));
    return Expression::unary(o, QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 1)))));
  }
  constexpr std::array<std::string_view, 3> kFields = {"l", "o", "r"};
  auto f = QLR_TRY(variant_fields(v, kFields));
  auto l = QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 0))));
  auto o = QLR_TRY(read_operator(*QLR_TRY(required(f, kFields, 1))));
  return Expression::binary(std::move(l), o, QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 2)))));
}

R<Model> read_model(const Content& c) {
  constexpr std::array<std::string_view, 3> kFields = {"name", "version", "args"};
  auto f = QLR_TRY(platform::read_fields(c, marked("Model"), kFields));
  Model m;
  m.name = QLR_TRY(platform::read_text(*QLR_TRY(required(f, kFields, 0))));
  m.version = QLR_TRY(platform::read_text(*QLR_TRY(required(f, kFields, 1))));
  m.args = QLR_TRY(read_value_list(*QLR_TRY(required(f, kFields, 2))));
  return m;
}

R<Closure> read_closure(const Content& c) {
  constexpr std::array<std::string_view, 3> kFields = {"args", "returns", "body"};
  auto f = QLR_TRY(platform::read_fields(c, marked("Closure"), kFields));
  Closure out;
  for (const auto& a : QLR_TRY(read_list(*QLR_TRY(required(f, kFields, 0))))) {
    auto pair = QLR_TRY(read_tuple(a, 2));
    auto name = QLR_TRY(guarded_read(pair[0]));
    out.args.emplace_back(std::move(name), QLR_TRY(kind_from_content(pair[1])));
  }
  if (f[1])
    if (const Content* k = optional_member(*f[1])) out.returns = QLR_TRY(kind_from_content(*k));
  out.body = QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 2))));
  return out;
}

R<Refs> read_refs(const Content& c) {
  Refs out;
  for (const auto& e : QLR_TRY(read_list(newtype_inner(c)))) {
    auto pair = QLR_TRY(read_tuple(e, 2));
    std::optional<std::string> table;
    std::optional<Idiom> path;
    if (const Content* t = optional_member(pair[0])) table = QLR_TRY(read_table(*t));
    if (const Content* p = optional_member(pair[1])) path = QLR_TRY(read_idiom(*p));
    out.entries.emplace_back(std::move(table), std::move(path));
  }
  return out;
}

R<Block> read_block(const Content& c);

R<Fetchs> read_fetchs(const Content& c) {
  Fetchs list;
  for (const auto& x : QLR_TRY(read_list(newtype_inner(c)))) list.push_back(Fetch{QLR_TRY(value_from_form(newtype_inner(x)))});
  return list;
}

R<With> read_with(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(newtype_inner(c), "With", kWithNames));
  With w;
  if (v.index == 0) {
    QLR_TRY_VOID(strict_unit_payload(v));
    return w;
  }
  w.kind = With::Kind::Index;
  for (const auto& n : QLR_TRY(read_list(*QLR_TRY(platform::newtype_payload(v))))) w.indexes.push_back(QLR_TRY(platform::read_text(n)));
  return w;
}

R<std::vector<Assignment>> read_assignments(const Content& c) {
  std::vector<Assignment> out;
  for (const auto& a : QLR_TRY(read_list(c))) {
    auto t = QLR_TRY(read_tuple(a, 3));
    Assignment x;
    x.path = QLR_TRY(read_idiom(t[0]));
    x.op = QLR_TRY(read_operator(t[1]));
    x.value = QLR_TRY(value_from_form(t[2]));
    out.push_back(std::move(x));
  }
  return out;
}

R<Data> read_data(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Data", kDataNames));
  Data d;
  d.kind = static_cast<Data::Kind>(v.index);
  if (d.kind == Data::Kind::EmptyExpression) {
    QLR_TRY_VOID(strict_unit_payload(v));
    return d;
  }
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  switch (d.kind) {
    case Data::Kind::SetExpression:
    case Data::Kind::UpdateExpression: d.assignments = QLR_TRY(read_assignments(p)); break;
    case Data::Kind::UnsetExpression: d.paths = QLR_TRY(read_idiom_list(p)); break;
    case Data::Kind::ValuesExpression:
      for (const auto& row : QLR_TRY(read_list(p))) {
        Data::Row cells;
        for (const auto& cell : QLR_TRY(read_list(row))) {
          auto t = QLR_TRY(read_tuple(cell, 2));
          auto path = QLR_TRY(read_idiom(t[0]));
          cells.emplace_back(std::move(path), QLR_TRY(value_from_form(t[1])));
        }
        d.rows.push_back(std::move(cells));
      }
      break;
    default: d.value = QLR_TRY(value_from_form(p)); break;
  }
  return d;
}

template <class T>
R<T> read_write_statement(const char* name, const Content& c) {
  auto f = QLR_TRY(platform::read_fields(c, name, kWriteFields));
  auto present = [&](size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; };
  T st;
  st.only = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kWriteFields, 0))));
  st.what = QLR_TRY(read_values(*QLR_TRY(required(f, kWriteFields, 1))));
  if constexpr (requires { st.with; })
    if (const Content* x = present(2)) st.with = QLR_TRY(read_with(*x));
  if constexpr (requires { st.data; })
    if (const Content* x = present(3)) st.data = QLR_TRY(read_data(*x));
  if constexpr (requires { st.cond; })
    if (const Content* x = present(4)) st.cond = Cond{QLR_TRY(value_from_form(newtype_inner(*x)))};
  if (const Content* x = present(5)) st.output = QLR_TRY(output_from_form(*x));
  if (const Content* x = present(6)) st.timeout = Timeout{QLR_TRY(read_duration(newtype_inner(*x)))};
  st.parallel = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kWriteFields, 7))));
  if constexpr (requires { st.explain; })
    if (const Content* x = present(8)) st.explain = Explain{QLR_TRY(platform::read_bool(*x))};
  if constexpr (requires { st.version; })
    if (const Content* x = present(9)) st.version = Version{QLR_TRY(value_from_form(newtype_inner(*x)))};
  return st;
}

R<InsertStatement> read_insert(const Content& c) {
  auto f = QLR_TRY(platform::read_fields(c, "InsertStatement", kInsertFields));
  auto present = [&](size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; };
  InsertStatement st;
  if (const Content* x = present(0)) st.into = QLR_TRY(value_from_form(*x));
  st.data = QLR_TRY(read_data(*QLR_TRY(required(f, kInsertFields, 1))));
  st.ignore = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kInsertFields, 2))));
  if (const Content* x = present(3)) st.update = QLR_TRY(read_data(*x));
  if (const Content* x = present(4)) st.output = QLR_TRY(output_from_form(*x));
  if (const Content* x = present(5)) st.timeout = Timeout{QLR_TRY(read_duration(newtype_inner(*x)))};
  st.parallel = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kInsertFields, 6))));
  st.relation = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kInsertFields, 7))));
  if (const Content* x = present(8)) st.version = Version{QLR_TRY(value_from_form(newtype_inner(*x)))};
  return st;
}

R<RelateStatement> read_relate(const Content& c) {
  auto f = QLR_TRY(platform::read_fields(c, "RelateStatement", kRelateFields));
  auto present = [&](size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; };
  RelateStatement st;
  st.only = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kRelateFields, 0))));
  st.kind = QLR_TRY(value_from_form(*QLR_TRY(required(f, kRelateFields, 1))));
  st.from = QLR_TRY(value_from_form(*QLR_TRY(required(f, kRelateFields, 2))));
  st.with = QLR_TRY(value_from_form(*QLR_TRY(required(f, kRelateFields, 3))));
  st.uniq = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kRelateFields, 4))));
  if (const Content* x = present(5)) st.data = QLR_TRY(read_data(*x));
  if (const Content* x = present(6)) st.output = QLR_TRY(output_from_form(*x));
  if (const Content* x = present(7)) st.timeout = Timeout{QLR_TRY(read_duration(newtype_inner(*x)))};
  st.parallel = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kRelateFields, 8))));
  return st;
}

R<SelectStatement> read_select(const Content& c) {
  auto f = QLR_TRY(platform::read_fields(c, "SelectStatement", kSelectFields));
  for (size_t i : {0, 2, 3, 14, 16}) QLR_TRY_VOID(required(f, kSelectFields, i));
  auto present = [&](size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; };
  SelectStatement st;
  st.expr = QLR_TRY(fields_from_form(*f[0]));
  if (const Content* x = present(1)) st.omit = QLR_TRY(read_idioms(*x));
  st.only = QLR_TRY(platform::read_bool(*f[2]));
  st.what = QLR_TRY(read_values(*f[3]));
  if (const Content* x = present(4)) st.with = QLR_TRY(read_with(*x));
  if (const Content* x = present(5)) st.cond = Cond{QLR_TRY(value_from_form(newtype_inner(*x)))};
  if (const Content* x = present(6)) {
    Splits sp;
    for (auto& i : QLR_TRY(read_idioms(*x))) sp.list.push_back(Split{std::move(i)});
    st.split = std::move(sp);
  }
  if (const Content* x = present(7)) {
    Groups gr;
    for (auto& i : QLR_TRY(read_idioms(*x))) gr.list.push_back(Group{std::move(i)});
    st.group = std::move(gr);
  }
  if (const Content* x = present(8)) st.order = QLR_TRY(read_ordering(*x));
  if (const Content* x = present(9)) st.limit = Limit{QLR_TRY(value_from_form(newtype_inner(*x)))};
  if (const Content* x = present(10)) st.start = Start{QLR_TRY(value_from_form(newtype_inner(*x)))};
  if (const Content* x = present(11)) st.fetch = QLR_TRY(read_fetchs(*x));
  if (const Content* x = present(12)) st.version = Version{QLR_TRY(value_from_form(newtype_inner(*x)))};
  if (const Content* x = present(13)) st.timeout = Timeout{QLR_TRY(read_duration(newtype_inner(*x)))};
  st.parallel = QLR_TRY(platform::read_bool(*f[14]));
  if (const Content* x = present(15)) st.explain = Explain{QLR_TRY(platform::read_bool(*x))};
  st.tempfiles = QLR_TRY(platform::read_bool(*f[16]));
  return st;
}

R<Base> read_base(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Base", kBaseNames));
  Base b;
  b.kind = static_cast<Base::Kind>(v.index);
  if (b.kind == Base::Kind::Sc)
    b.name = QLR_TRY(guarded_read(*QLR_TRY(platform::newtype_payload(v))));
  else
    QLR_TRY_VOID(strict_unit_payload(v));
  return b;
}

R<InfoStatement> read_info(const Content& c) {
  using K = InfoStatement::Kind;
  auto v = QLR_TRY(platform::read_variant(c, "InfoStatement", kInfoNames));
  InfoStatement s;
  s.kind = static_cast<K>(v.index);
  if (s.kind == K::Root || s.kind == K::Ns) {
    s.structured = QLR_TRY(platform::read_bool(*QLR_TRY(platform::newtype_payload(v))));
    return s;
  }
  const size_t n = s.kind == K::Db ? 2 : 3;
  auto items = QLR_TRY(platform::tuple_payload(v, n, variant_text("InfoStatement", kInfoNames[v.index], n)));
  auto version = [&](const Content& x) -> R<std::optional<Value>> {
    if (const Content* m = optional_member(x)) return std::optional<Value>(QLR_TRY(value_from_form(*m)));
    return std::optional<Value>();
  };
  switch (s.kind) {
    case K::Db:
      s.structured = QLR_TRY(platform::read_bool(items[0]));
      s.version = QLR_TRY(version(items[1]));
      break;
    case K::Tb:
      s.name = QLR_TRY(guarded_read(items[0]));
      s.structured = QLR_TRY(platform::read_bool(items[1]));
      s.version = QLR_TRY(version(items[2]));
      break;
    case K::User:
      s.name = QLR_TRY(guarded_read(items[0]));
      if (const Content* b = optional_member(items[1])) s.base = QLR_TRY(read_base(*b));
      s.structured = QLR_TRY(platform::read_bool(items[2]));
      break;
    default:
      s.name = QLR_TRY(guarded_read(items[0]));
      s.table = QLR_TRY(guarded_read(items[1]));
      s.structured = QLR_TRY(platform::read_bool(items[2]));
      break;
  }
  return s;
}

template <class T>
R<T> read_remove_record(const std::string& type, const Content& c) {
  T st;
  std::vector<std::string_view> names = {"name"};
  if constexpr (requires { st.base; }) names.push_back("base");
  if constexpr (requires { st.what; }) names.push_back("what");
  if constexpr (requires { st.version; }) names.push_back("version");
  names.push_back("if_exists");
  if constexpr (requires { st.expunge; }) names.push_back("expunge");
  auto f = QLR_TRY(platform::read_fields(c, type, names));
  for (size_t i = 0; i < names.size(); ++i) QLR_TRY_VOID(required(f, names, i));
  size_t at = 0;
  if constexpr (std::is_same_v<decltype(st.name), Idiom>)
    st.name = QLR_TRY(read_idiom(*f[at++]));
  else
    st.name = QLR_TRY(guarded_read(*f[at++]));
  if constexpr (requires { st.base; }) st.base = QLR_TRY(read_base(*f[at++]));
  if constexpr (requires { st.what; }) st.what = QLR_TRY(guarded_read(*f[at++]));
  // A model version is plain text: no NUL refusal.
  if constexpr (requires { st.version; }) st.version = QLR_TRY(platform::read_text(*f[at++]));
  st.if_exists = QLR_TRY(platform::read_bool(*f[at++]));
  if constexpr (requires { st.expunge; }) st.expunge = QLR_TRY(platform::read_bool(*f[at++]));
  return st;
}

template <size_t I = 0>
R<RemoveStatement> read_remove_variant(size_t index, const Content& c) {
  if constexpr (I < std::variant_size_v<RemoveStatement::Body>) {
    if (index != I) return read_remove_variant<I + 1>(index, c);
    using T = std::variant_alternative_t<I, RemoveStatement::Body>;
    RemoveStatement r;
    r.body = QLR_TRY(read_remove_record<T>("Remove" + std::string(kRemoveNames[I]) + "Statement", c));
    return r;
  } else {
    return fail(std::string("unreachable REMOVE variant"));
  }
}

R<RemoveStatement> read_remove(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "RemoveStatement", kRemoveNames));
  return read_remove_variant(v.index, *QLR_TRY(platform::newtype_payload(v)));
}

R<TableType> read_table_type(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "TableType", kTableTypeNames));
  TableType t;
  t.kind = static_cast<TableType::Kind>(v.index);
  if (t.kind != TableType::Kind::Relation) {
    QLR_TRY_VOID(strict_unit_payload(v));
    return t;
  }
  constexpr std::array<std::string_view, 3> kFields = {"from", "to", "enforced"};
  auto f = QLR_TRY(platform::read_fields(*QLR_TRY(platform::newtype_payload(v)), "Relation", kFields));
  if (f[0])
    if (const Content* k = optional_member(*f[0])) t.relation.from = QLR_TRY(kind_from_content(*k));
  if (f[1])
    if (const Content* k = optional_member(*f[1])) t.relation.to = QLR_TRY(kind_from_content(*k));
  t.relation.enforced = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kFields, 2))));
  return t;
}

R<AlterStatement> read_alter(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "AlterStatement", kAlterNames));
  const auto& names = kAlterTableFields;
  auto f = QLR_TRY(platform::read_fields(*QLR_TRY(platform::newtype_payload(v)), "AlterTableStatement", names));
  auto present = [&](size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; };
  AlterStatement a;
  AlterTableStatement& t = a.table;
  t.name = QLR_TRY(guarded_read(*QLR_TRY(required(f, names, 0))));
  t.if_exists = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, names, 1))));
  if (const Content* x = present(2)) t.drop = QLR_TRY(platform::read_bool(*x));
  if (const Content* x = present(3)) t.full = QLR_TRY(platform::read_bool(*x));
  if (const Content* x = present(4)) t.permissions = QLR_TRY(permissions_from_form(*x));
  // CHANGEFEED and COMMENT are optional twice: absent leaves them
  // unchanged, present but none removes them.
  if (const auto changefeed = platform::optional_optional_member(f[5]); changefeed.present) {
    if (const Content* feed = changefeed.value) {
      constexpr std::array<std::string_view, 2> kFields = {"expiry", "store_diff"};
      auto cf = QLR_TRY(platform::read_fields(*feed, "ChangeFeed", kFields));
      ChangeFeed out;
      out.expiry = QLR_TRY(read_duration(*QLR_TRY(required(cf, kFields, 0))));
      out.store_diff = QLR_TRY(platform::read_bool(*QLR_TRY(required(cf, kFields, 1))));
      t.changefeed = std::make_shared<const ChangeFeed>(out);
    } else {
      t.changefeed = Box<ChangeFeed>();
    }
  }
  if (const auto comment = platform::optional_optional_member(f[6]); comment.present) {
    if (const Content* text = comment.value)
      t.comment = std::optional<std::string>(QLR_TRY(guarded_read(*text)));
    else
      t.comment = std::optional<std::string>();
  }
  if (const Content* x = present(7)) t.kind = QLR_TRY(read_table_type(*x));
  return a;
}

template <class T>
R<T> read_access_listing(const char* type, const Content& c) {
  constexpr std::array<std::string_view, 4> kFields = {"ac", "base", "gr", "cond"};
  auto f = QLR_TRY(platform::read_fields(c, type, kFields));
  auto present = [&](size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; };
  T st;
  st.ac = QLR_TRY(guarded_read(*QLR_TRY(required(f, kFields, 0))));
  if (const Content* x = present(1)) st.base = QLR_TRY(read_base(*x));
  if (const Content* x = present(2)) st.gr = QLR_TRY(guarded_read(*x));
  if (const Content* x = present(3)) st.cond = std::make_shared<const Cond>(Cond{QLR_TRY(value_from_form(newtype_inner(*x)))});
  return st;
}

R<AccessStatement> read_access(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "AccessStatement", kAccessNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  AccessStatement a;
  a.kind = static_cast<AccessStatement::Kind>(v.index);
  switch (a.kind) {
    case AccessStatement::Kind::Grant: {
      constexpr std::array<std::string_view, 3> kFields = {"ac", "base", "subject"};
      auto f = QLR_TRY(platform::read_fields(p, "AccessStatementGrant", kFields));
      a.grant.ac = QLR_TRY(guarded_read(*QLR_TRY(required(f, kFields, 0))));
      const Content* subject = QLR_TRY(required(f, kFields, 2));
      if (f[1])
        if (const Content* b = optional_member(*f[1])) a.grant.base = QLR_TRY(read_base(*b));
      auto sv = QLR_TRY(platform::read_variant(*subject, "Subject", kGrantSubjectNames));
      const Content& sp = *QLR_TRY(platform::newtype_payload(sv));
      a.grant.subject.kind = static_cast<Subject::Kind>(sv.index);
      if (a.grant.subject.kind == Subject::Kind::Record)
        a.grant.subject.record = QLR_TRY(read_thing(newtype_inner(sp)));
      else
        a.grant.subject.user = QLR_TRY(guarded_read(sp));
      break;
    }
    case AccessStatement::Kind::Show: a.show = QLR_TRY(read_access_listing<AccessStatementShow>("AccessStatementShow", p)); break;
    case AccessStatement::Kind::Revoke:
      a.revoke = QLR_TRY(read_access_listing<AccessStatementRevoke>("AccessStatementRevoke", p));
      break;
    case AccessStatement::Kind::Purge: {
      constexpr std::array<std::string_view, 5> kFields = {"ac", "base", "expired", "revoked", "grace"};
      auto f = QLR_TRY(platform::read_fields(p, "AccessStatementPurge", kFields));
      a.purge.ac = QLR_TRY(guarded_read(*QLR_TRY(required(f, kFields, 0))));
      if (f[1])
        if (const Content* b = optional_member(*f[1])) a.purge.base = QLR_TRY(read_base(*b));
      a.purge.expired = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kFields, 2))));
      a.purge.revoked = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kFields, 3))));
      a.purge.grace = QLR_TRY(read_duration(*QLR_TRY(required(f, kFields, 4))));
      break;
    }
  }
  return a;
}

R<DefineStatement> read_define(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "DefineStatement", kDefineNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  auto comment = [](const Content* x) -> R<std::optional<std::string>> {
    if (!x) return std::optional<std::string>();
    if (const Content* t = optional_member(*x)) return std::optional<std::string>(QLR_TRY(guarded_read(*t)));
    return std::optional<std::string>();
  };
  if (v.index <= 1) {
    constexpr std::array<std::string_view, 6> kFields = {"id",      "name",          "comment",
                                                         "changefeed", "if_not_exists", "overwrite"};
    auto f = QLR_TRY(platform::read_fields(p, v.index == 0 ? "DefineNamespaceStatement" : "DefineDatabaseStatement",
                                           std::span<const std::string_view>(kFields)));
    // A namespace has no change feed: its key is skipped like any other.
    if (v.index == 0) f[3] = nullptr;
    for (size_t i : {1, 4, 5}) QLR_TRY_VOID(required(f, kFields, i));
    auto read = [&](auto& st) -> R<void> {
      if (f[0])
        if (const Content* x = optional_member(*f[0])) st.id = QLR_TRY(platform::read_u32(*x));
      st.name = QLR_TRY(guarded_read(*f[1]));
      st.comment = QLR_TRY(comment(f[2]));
      if constexpr (requires { st.changefeed; }) {
        if (f[3])
          if (const Content* x = optional_member(*f[3])) {
            constexpr std::array<std::string_view, 2> kFeed = {"expiry", "store_diff"};
            auto cf = QLR_TRY(platform::read_fields(*x, "ChangeFeed", kFeed));
            ChangeFeed feed;
            feed.expiry = QLR_TRY(read_duration(*QLR_TRY(required(cf, kFeed, 0))));
            feed.store_diff = QLR_TRY(platform::read_bool(*QLR_TRY(required(cf, kFeed, 1))));
            st.changefeed = feed;
          }
      }
      st.if_not_exists = QLR_TRY(platform::read_bool(*f[4]));
      st.overwrite = QLR_TRY(platform::read_bool(*f[5]));
      return {};
    };
    if (v.index == 0) {
      DefineNamespaceStatement st;
      QLR_TRY_VOID(read(st));
      return DefineStatement(std::make_shared<const DefineNamespaceStatement>(std::move(st)));
    }
    DefineDatabaseStatement st;
    QLR_TRY_VOID(read(st));
    return DefineStatement(std::make_shared<const DefineDatabaseStatement>(std::move(st)));
  }
  if (kDefineNames[v.index] == "Param") {
    constexpr std::array<std::string_view, 6> kFields = {"name",        "value",         "comment",
                                                         "permissions", "if_not_exists", "overwrite"};
    auto f = QLR_TRY(platform::read_fields(p, "DefineParamStatement", kFields));
    for (size_t i : {0, 1, 3, 4, 5}) QLR_TRY_VOID(required(f, kFields, i));
    DefineParamStatement st;
    st.name = QLR_TRY(guarded_read(*f[0]));
    st.value = QLR_TRY(value_from_form(*f[1]));
    st.comment = QLR_TRY(comment(f[2]));
    st.permissions = QLR_TRY(permission_from_form(*f[3]));
    st.if_not_exists = QLR_TRY(platform::read_bool(*f[4]));
    st.overwrite = QLR_TRY(platform::read_bool(*f[5]));
    return DefineStatement(std::make_shared<const DefineParamStatement>(std::move(st)));
  }
  if (kDefineNames[v.index] == "Model") {
    constexpr std::array<std::string_view, 7> kFields = {"hash",        "name",          "version",  "comment",
                                                         "permissions", "if_not_exists", "overwrite"};
    auto f = QLR_TRY(platform::read_fields(p, "DefineModelStatement", kFields));
    for (size_t i : {0, 1, 2, 4, 5, 6}) QLR_TRY_VOID(required(f, kFields, i));
    DefineModelStatement st;
    // The hash and the version are plain texts: no NUL refusal.
    st.hash = QLR_TRY(platform::read_text(*f[0]));
    st.name = QLR_TRY(guarded_read(*f[1]));
    st.version = QLR_TRY(platform::read_text(*f[2]));
    st.comment = QLR_TRY(comment(f[3]));
    st.permissions = QLR_TRY(permission_from_form(*f[4]));
    st.if_not_exists = QLR_TRY(platform::read_bool(*f[5]));
    st.overwrite = QLR_TRY(platform::read_bool(*f[6]));
    return DefineStatement(std::make_shared<const DefineModelStatement>(std::move(st)));
  }
  return define_record_from_form(v.index, p);
}

template <class T>
R<Statement> boxed_statement(T record) {
  return Statement(boxed<T>(std::move(record)));
}

// A unit statement given as its unit struct, or as nothing at all.
R<Statement> unit_statement(StatementKind k) {
  switch (k) {
    case StatementKind::Begin: return boxed_statement(BeginStatement{});
    case StatementKind::Break: return boxed_statement(BreakStatement{});
    case StatementKind::Continue: return boxed_statement(ContinueStatement{});
    case StatementKind::Cancel: return boxed_statement(CancelStatement{});
    default: return boxed_statement(CommitStatement{});
  }
}

R<Statement> read_statement_record(StatementKind k, const Content* c) {
  auto name = std::string(kStatementNames[static_cast<size_t>(k)]) + "Statement";
  switch (k) {
    case StatementKind::Begin:
    case StatementKind::Break:
    case StatementKind::Continue:
    case StatementKind::Cancel:
    case StatementKind::Commit: return unit_statement(k);
    default: break;
  }
  if (!c) return fail(platform::shape_error_message(Content::unit(), "an object-like struct named " + name));
  if (k == StatementKind::Value) return Statement(QLR_TRY(value_from_form(*c)));
  if (k == StatementKind::Foreach) {
    constexpr std::array<std::string_view, 3> kFields = {"param", "range", "block"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    ForeachStatement fe;
    fe.param = QLR_TRY(guarded_read(*QLR_TRY(required(f, kFields, 0))));
    fe.range = QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 1))));
    fe.block = QLR_TRY(read_block(*QLR_TRY(required(f, kFields, 2))));
    return boxed_statement(std::move(fe));
  }
  if (k == StatementKind::Ifelse) {
    constexpr std::array<std::string_view, 2> kFields = {"exprs", "close"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    IfelseStatement ie;
    for (const auto& e : QLR_TRY(read_list(*QLR_TRY(required(f, kFields, 0))))) {
      auto pair = QLR_TRY(read_tuple(e, 2));
      auto cond = QLR_TRY(value_from_form(pair[0]));
      ie.exprs.emplace_back(std::move(cond), QLR_TRY(value_from_form(pair[1])));
    }
    if (f[1])
      if (const Content* cl = optional_member(*f[1])) ie.close = QLR_TRY(value_from_form(*cl));
    return boxed_statement(std::move(ie));
  }
  if (k == StatementKind::Select) return boxed_statement(QLR_TRY(read_select(*c)));
  if (k == StatementKind::Create) return boxed_statement(QLR_TRY(read_write_statement<CreateStatement>(name.c_str(), *c)));
  if (k == StatementKind::Update) return boxed_statement(QLR_TRY(read_write_statement<UpdateStatement>(name.c_str(), *c)));
  if (k == StatementKind::Upsert) return boxed_statement(QLR_TRY(read_write_statement<UpsertStatement>(name.c_str(), *c)));
  if (k == StatementKind::Insert) return boxed_statement(QLR_TRY(read_insert(*c)));
  if (k == StatementKind::Relate) return boxed_statement(QLR_TRY(read_relate(*c)));
  if (k == StatementKind::Delete) return boxed_statement(QLR_TRY(read_write_statement<DeleteStatement>(name.c_str(), *c)));
  if (k == StatementKind::Kill) {
    constexpr std::array<std::string_view, 1> kFields = {"id"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    return boxed_statement(KillStatement{QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 0))))});
  }
  if (k == StatementKind::Output) {
    constexpr std::array<std::string_view, 2> kFields = {"what", "fetch"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    OutputStatement o;
    o.what = QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 0))));
    if (f[1])
      if (const Content* fe = optional_member(*f[1])) o.fetch = QLR_TRY(read_fetchs(*fe));
    return boxed_statement(std::move(o));
  }
  if (k == StatementKind::Set) {
    constexpr std::array<std::string_view, 3> kFields = {"name", "what", "kind"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    SetStatement s;
    s.name = QLR_TRY(platform::read_text(*QLR_TRY(required(f, kFields, 0))));
    s.what = QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 1))));
    if (f[2])
      if (const Content* kd = optional_member(*f[2])) s.kind = QLR_TRY(kind_from_content(*kd));
    return boxed_statement(std::move(s));
  }
  if (k == StatementKind::Sleep) {
    constexpr std::array<std::string_view, 1> kFields = {"duration"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    return boxed_statement(SleepStatement{QLR_TRY(read_duration(*QLR_TRY(required(f, kFields, 0))))});
  }
  if (k == StatementKind::Throw) {
    constexpr std::array<std::string_view, 1> kFields = {"error"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    return boxed_statement(ThrowStatement{QLR_TRY(value_from_form(*QLR_TRY(required(f, kFields, 0))))});
  }
  if (k == StatementKind::Use) {
    constexpr std::array<std::string_view, 2> kFields = {"ns", "db"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    UseStatement u;
    if (f[0])
      if (const Content* t = optional_member(*f[0])) u.ns = QLR_TRY(platform::read_text(*t));
    if (f[1])
      if (const Content* t = optional_member(*f[1])) u.db = QLR_TRY(platform::read_text(*t));
    return boxed_statement(std::move(u));
  }
  if (k == StatementKind::Option) {
    constexpr std::array<std::string_view, 2> kFields = {"name", "what"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    OptionStatement o;
    o.name = QLR_TRY(guarded_read(*QLR_TRY(required(f, kFields, 0))));
    o.what = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kFields, 1))));
    return boxed_statement(std::move(o));
  }
  if (k == StatementKind::Analyze) {
    auto v = QLR_TRY(platform::read_variant(*c, "AnalyzeStatement", kAnalyzeNames));
    auto items = QLR_TRY(platform::tuple_payload(v, 2, variant_text("AnalyzeStatement", "Idx", 2)));
    AnalyzeStatement a;
    a.table = QLR_TRY(guarded_read(items[0]));
    a.index = QLR_TRY(guarded_read(items[1]));
    return boxed_statement(std::move(a));
  }
  if (k == StatementKind::Rebuild) {
    auto v = QLR_TRY(platform::read_variant(*c, "RebuildStatement", kRebuildNames));
    constexpr std::array<std::string_view, 3> kFields = {"name", "what", "if_exists"};
    auto f = QLR_TRY(platform::read_fields(*QLR_TRY(platform::newtype_payload(v)), "RebuildIndexStatement", kFields));
    RebuildStatement r;
    r.index.name = QLR_TRY(guarded_read(*QLR_TRY(required(f, kFields, 0))));
    r.index.what = QLR_TRY(guarded_read(*QLR_TRY(required(f, kFields, 1))));
    r.index.if_exists = QLR_TRY(platform::read_bool(*QLR_TRY(required(f, kFields, 2))));
    return boxed_statement(std::move(r));
  }
  if (k == StatementKind::Show) {
    constexpr std::array<std::string_view, 3> kFields = {"table", "since", "limit"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    ShowStatement sh;
    if (f[0])
      if (const Content* t = optional_member(*f[0])) sh.table = QLR_TRY(read_table(*t));
    auto v = QLR_TRY(platform::read_variant(*QLR_TRY(required(f, kFields, 1)), "ShowSince", kShowSinceNames));
    const Content& p = *QLR_TRY(platform::newtype_payload(v));
    sh.since.kind = static_cast<ShowSince::Kind>(v.index);
    if (sh.since.kind == ShowSince::Kind::Timestamp)
      sh.since.timestamp = QLR_TRY(read_datetime(newtype_inner(p)));
    else
      sh.since.versionstamp = QLR_TRY(platform::read_u64(p));
    if (f[2])
      if (const Content* l = optional_member(*f[2])) sh.limit = QLR_TRY(platform::read_u32(*l));
    return boxed_statement(std::move(sh));
  }
  if (k == StatementKind::Info) return boxed_statement(QLR_TRY(read_info(*c)));
  if (k == StatementKind::Remove) return boxed_statement(QLR_TRY(read_remove(*c)));
  if (k == StatementKind::Alter) return boxed_statement(QLR_TRY(read_alter(*c)));
  if (k == StatementKind::Access) return boxed_statement(QLR_TRY(read_access(*c)));
  if (k == StatementKind::Define) return boxed_statement(QLR_TRY(read_define(*c)));
  if (k == StatementKind::Live) {
    constexpr std::array<std::string_view, 8> kFields = {"id",    "node",  "expr", "what",
                                                         "cond",  "fetch", "auth", "session"};
    auto f = QLR_TRY(platform::read_fields(*c, name, kFields));
    for (size_t i = 0; i < 4; ++i) QLR_TRY_VOID(required(f, kFields, i));
    auto present = [&](size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; };
    LiveStatement l;
    l.id = QLR_TRY(read_uuid(*f[0]));
    l.node = QLR_TRY(read_uuid(*f[1]));
    l.expr = QLR_TRY(fields_from_form(*f[2]));
    l.what = QLR_TRY(value_from_form(*f[3]));
    if (const Content* x = present(4)) l.cond = Cond{QLR_TRY(value_from_form(newtype_inner(*x)))};
    if (const Content* x = present(5)) l.fetch = QLR_TRY(read_fetchs(*x));
    if (const Content* x = present(6)) l.auth = std::make_shared<const Auth>(QLR_TRY(auth_from_form(*x)));
    if (const Content* x = present(7)) l.session = QLR_TRY(value_from_form(*x));
    return boxed_statement(std::move(l));
  }
  return fail("the statement " + std::string(kStatementNames[static_cast<size_t>(k)]) + " has no generic form");
}

// The payload node of a variant that carries a statement record: nullptr
// when the variant came as a bare name.
const Content* record_payload(const ContentVariant& v) {
  if (!v.payload) return nullptr;
  if (v.in_node) return v.payload;
  return v.payload->kind() == Content::Kind::Unit ? nullptr : v.payload;
}

R<Block> read_block(const Content& c) {
  Block b;
  for (const auto& e : QLR_TRY(read_list(newtype_inner(c)))) {
    auto v = QLR_TRY(platform::read_variant(e, "Entry", kEntryNames));
    const auto kind = static_cast<Entry::Kind>(v.index);
    if (kind == Entry::Kind::Value) {
      b.entries.emplace_back(QLR_TRY(value_from_form(*QLR_TRY(platform::newtype_payload(v)))));
      continue;
    }
    auto sk = std::find(kStatementNames.begin(), kStatementNames.end(), kEntryNames[v.index]);
    auto s = QLR_TRY(read_statement_record(static_cast<StatementKind>(sk - kStatementNames.begin()), record_payload(v)));
    b.entries.emplace_back(kind, std::make_shared<const Statement>(std::move(s)));
  }
  return b;
}

R<Subquery> read_subquery(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, marked("Subquery"), kSubqueryNames));
  Subquery s;
  s.kind = static_cast<Subquery::Kind>(v.index);
  if (s.kind == Subquery::Kind::Value) {
    s.value = QLR_TRY(value_from_form(*QLR_TRY(platform::newtype_payload(v))));
    return s;
  }
  auto sk = std::find(kStatementNames.begin(), kStatementNames.end(), kSubqueryNames[v.index]);
  auto st = QLR_TRY(read_statement_record(static_cast<StatementKind>(sk - kStatementNames.begin()), record_payload(v)));
  s.statement = std::make_shared<const Statement>(std::move(st));
  return s;
}

R<Query> read_query(const Content& c) {
  Query q;
  // A query is a newtype over its Statements, itself a newtype over the list.
  for (const auto& s : QLR_TRY(read_list(newtype_inner(c)))) q.statements.push_back(QLR_TRY(statement_from_form(s)));
  return q;
}

R<Value> read_payload(ValueKind k, const Content& p) {
  switch (k) {
    case ValueKind::None: return Value::none();
    case ValueKind::Null: return Value::null();
    case ValueKind::Bool: return Value(QLR_TRY(platform::read_bool(p)));
    case ValueKind::Number: return Value(QLR_TRY(read_number(p)));
    case ValueKind::Strand: return Value::strand(QLR_TRY(guarded_read(p)));
    case ValueKind::Duration: return Value(QLR_TRY(read_duration(p)));
    case ValueKind::Datetime: return Value(QLR_TRY(read_datetime(p)));
    case ValueKind::Uuid: return Value(QLR_TRY(read_uuid(p)));
    case ValueKind::Array: return Value(QLR_TRY(read_values(p)));
    case ValueKind::Object: return Value(QLR_TRY(read_object(p)));
    case ValueKind::Geometry: return Value(QLR_TRY(read_geometry(newtype_inner(p))));
    case ValueKind::Bytes: {
      const Content& n = newtype_inner(p);
      if (n.kind() == Content::Kind::Bytes) return Value::bytes(n.as_bytes());
      // A sequence of small numbers is how some hosts write bytes.
      auto items = QLR_TRY(read_list(n));
      Bytes out;
      out.reserve(platform::list_reservation(items.size(), 1));
      for (const auto& b : items) out.push_back(QLR_TRY(platform::read_u8(b)));
      return Value::bytes(std::move(out));
    }
    case ValueKind::Thing: return Value(QLR_TRY(read_thing(p)));
    case ValueKind::Param: return Value::param(QLR_TRY(guarded_read(p)));
    case ValueKind::Idiom: return Value(QLR_TRY(read_idiom(p)));
    case ValueKind::Table: return Value::table(QLR_TRY(read_table(p)));
    case ValueKind::Mock: return Value(QLR_TRY(read_mock(newtype_inner(p))));
    case ValueKind::Regex: {
      auto r = Regex::from_source(QLR_TRY(platform::read_text(p)));
      if (!r) return fail(std::string("invalid regex"));
      return Value(std::move(*r));
    }
    case ValueKind::Cast: return Value(QLR_TRY(read_cast(p)));
    case ValueKind::Block: return Value(QLR_TRY(read_block(p)));
    case ValueKind::Range: return Value(QLR_TRY(read_range(p)));
    case ValueKind::Edges: return Value(QLR_TRY(read_edges(p)));
    case ValueKind::Future: return Value(Future{QLR_TRY(read_block(p))});
    case ValueKind::Constant: {
      auto v = QLR_TRY(platform::read_variant(newtype_inner(p), marked("Constant"), kConstantNames));
      QLR_TRY_VOID(strict_unit_payload(v));
      return Value(static_cast<Constant>(v.index));
    }
    case ValueKind::Function: return Value(QLR_TRY(read_function(newtype_inner(p))));
    case ValueKind::Subquery: return Value(QLR_TRY(read_subquery(newtype_inner(p))));
    case ValueKind::Expression: return Value(QLR_TRY(read_expression(newtype_inner(p))));
    case ValueKind::Query: return Value(QLR_TRY(read_query(p)));
    case ValueKind::Model: return Value(QLR_TRY(read_model(p)));
    case ValueKind::Closure: return Value(QLR_TRY(read_closure(p)));
    case ValueKind::Refs: return Value(QLR_TRY(read_refs(p)));
  }
  return Value::none();
}

}  // namespace value_form_impl


FormResult payload_form(const Value& v) {
  using namespace value_form_impl;
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null: return Content::unit();
    case ValueKind::Bool: return Content::boolean(v.as_bool());
    case ValueKind::Number: return number_to_content(v.as_number());
    case ValueKind::Strand: return Content::newtype_struct(marked("Strand"), QLR_TRY(guarded_text(v.as_text())));
    case ValueKind::Duration: return duration_form(v.as_duration());
    case ValueKind::Datetime:
      return Content::newtype_struct(marked("Datetime"), Content::text(v.as_datetime().to_rfc3339()));
    case ValueKind::Uuid: return uuid_form(v.as_uuid());
    case ValueKind::Array: return array_form(v.as_array());
    case ValueKind::Object: return object_form(v.as_object());
    case ValueKind::Geometry: return geometry_form(v.as_geometry());
    case ValueKind::Bytes: return Content::bytes(v.as_bytes());
    case ValueKind::Thing: return thing_form(v.as_thing());
    case ValueKind::Param: return Content::newtype_struct(marked("Param"), QLR_TRY(ident_form(v.as_text())));
    case ValueKind::Idiom: return idiom_form(v.as_idiom());
    case ValueKind::Table: return table_form(v.as_text());
    case ValueKind::Mock: return mock_form(v.as_mock());
    case ValueKind::Regex: return Content::newtype_struct(marked("Regex"), Content::text(v.as_regex().source));
    case ValueKind::Cast: return cast_form(v.as_cast());
    case ValueKind::Block: return block_form(v.as_block());
    case ValueKind::Range: return range_form(v.as_range());
    case ValueKind::Edges: return edges_form(v.as_edges());
    case ValueKind::Future: return Content::newtype_struct(marked("Future"), QLR_TRY(block_form(v.as_future().block)));
    case ValueKind::Constant:
      return unit(marked("Constant"), kConstantNames, static_cast<size_t>(v.as_constant()));
    case ValueKind::Function: return function_form(v.as_function());
    case ValueKind::Subquery: return subquery_form(v.as_subquery());
    case ValueKind::Expression: return expression_form(v.as_expression());
    case ValueKind::Query: return query_form(v.as_query());
    case ValueKind::Model: return model_form(v.as_model());
    case ValueKind::Closure: return closure_form(v.as_closure());
    case ValueKind::Refs: return refs_form(v.as_refs());
  }
  return Content::unit();
}

FormResult value_form(const Value& v) {
  using namespace value_form_impl;
  const size_t i = v.index();
  if (v.is_nullish()) return unit(marked("Value"), kValueNames, i);
  return variant(marked("Value"), kValueNames, i, QLR_TRY(payload_form(v)));
}

Result<Value, std::string> value_from_form(const platform::Content& c) {
  using namespace value_form_impl;
  auto v = QLR_TRY(platform::read_variant(c, marked("Value"), kValueNames));
  const auto k = static_cast<ValueKind>(v.index);
  if (k == ValueKind::None || k == ValueKind::Null) {
    QLR_TRY_VOID(strict_unit_payload(v));
    return read_payload(k, Content::unit());
  }
  return read_payload(k, *QLR_TRY(platform::newtype_payload(v)));
}

std::optional<Result<Value, std::string>> read_marked(std::string_view type, const platform::Content& c) {
  using namespace value_form_impl;
  static constexpr std::array<std::pair<std::string_view, ValueKind>, 10> kStructs = {{
      {"Idiom", ValueKind::Idiom},
      {"Regex", ValueKind::Regex},
      {"Cast", ValueKind::Cast},
      {"Block", ValueKind::Block},
      {"Range", ValueKind::Range},
      {"Edges", ValueKind::Edges},
      {"Future", ValueKind::Future},
      {"Query", ValueKind::Query},
      {"Model", ValueKind::Model},
      {"Closure", ValueKind::Closure},
  }};
  static constexpr std::array<std::pair<std::string_view, ValueKind>, 7> kEnums = {{
      {"Number", ValueKind::Number},
      {"Geometry", ValueKind::Geometry},
      {"Mock", ValueKind::Mock},
      {"Constant", ValueKind::Constant},
      {"Function", ValueKind::Function},
      {"Subquery", ValueKind::Subquery},
      {"Expression", ValueKind::Expression},
  }};
  if (c.kind() == Content::Kind::Struct) {
    for (const auto& [name, kind] : kStructs)
      if (name == type) {
        // Every reader unwraps newtype data itself.
        return read_payload(kind, c);
      }
    return std::nullopt;
  }
  if (c.kind() == Content::Kind::Enum) {
    if (type == "Value") return value_from_form(c);
    for (const auto& [name, kind] : kEnums)
      if (name == type) return read_payload(kind, c);
  }
  return std::nullopt;
}

platform::Content geometry_shape_form(const Geometry& g) {
  using namespace value_form_impl;
  return shape_form(g, false);
}

Result<Value, std::string> thing_from_form(const platform::Content& c) {
  using namespace value_form_impl;
  return Value(QLR_TRY(read_thing(c)));
}

FormResult idiom_to_form(const Idiom& idiom) {
  using namespace value_form_impl;
  return idiom_form(idiom);
}
Result<Idiom, std::string> idiom_from_form(const platform::Content& c) {
  using namespace value_form_impl;
  return read_idiom(c);
}

FormResult statement_form(const Statement& s) {
  using namespace value_form_impl;
  const auto i = static_cast<size_t>(s.kind());
  return variant("Statement", kStatementNames, i, QLR_TRY(statement_record(s)));
}

Result<Statement, std::string> statement_from_form(const platform::Content& c) {
  using namespace value_form_impl;
  auto v = QLR_TRY(platform::read_variant(c, "Statement", kStatementNames));
  return read_statement_record(static_cast<StatementKind>(v.index), record_payload(v));
}

}  // namespace qlr::engine::sql
