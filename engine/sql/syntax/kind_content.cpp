#include "engine/sql/syntax/kind_content.h"

#include <array>

#include "engine/sql/syntax/kind.h"
#include "platform/content.h"
#include "platform/content_numbers.h"
#include "platform/content_reader.h"
#include "platform/content_shapes.h"

namespace qlr::engine::sql {

namespace {

using platform::Content;
using platform::ContentEntry;
using platform::ContentField;
using Res = Result<Content, std::string>;

constexpr std::string_view kPrivate = "$veldrindb::private::sql::";

constexpr std::array<std::string_view, 25> kKindNames = {
    "Any",    "Null",  "Bool",     "Bytes",    "Datetime", "Decimal", "Duration", "Float",    "Int",
    "Number", "Object", "Point",   "String",   "Uuid",     "Regex",   "Record",   "Geometry", "Option",
    "Either", "Set",    "Array",   "Function", "Range",    "Literal", "References"};
static_assert(kKindNames.size() == static_cast<size_t>(Kind::Tag::References) + 1);

constexpr std::array<std::string_view, 7> kLiteralNames = {"String", "Number", "Duration",           "Array",
                                                           "Object", "DiscriminatedObject", "Bool"};
static_assert(kLiteralNames.size() == static_cast<size_t>(Literal::Tag::Bool) + 1);

constexpr std::array<std::string_view, 16> kPartNames = {
    "All",   "Flatten", "Last",  "First",       "Field",    "Index",   "Where", "Graph",
    "Value", "Start",   "Method", "Destructure", "Optional", "Recurse", "Doc",   "RepeatRecurse"};
static_assert(kPartNames.size() == static_cast<size_t>(Part::Kind::RepeatRecurse) + 1);

constexpr std::array<std::string_view, 3> kNumberNames = {"Int", "Float", "Decimal"};

std::string marked(std::string_view type) { return std::string(kPrivate) + std::string(type); }

Content variant_node(std::string_view enum_name, std::span<const std::string_view> names, size_t index,
                     Content payload) {
  return Content::newtype_variant(std::string(enum_name), static_cast<uint32_t>(index), std::string(names[index]),
                                  std::move(payload));
}

// Table names, strands and identifiers are declared free of NUL: checked
// whenever they are written, so that every form reads back the same text.
Res nul_free(std::string type, const std::string& text) {
  if (text.find('\0') != std::string::npos) return fail(std::string("to be serialized string contained a null byte"));
  return Content::newtype_struct(std::move(type), Content::text(text));
}

Res table_node(const std::string& name) { return nul_free(marked("Table"), name); }

Content number_node(const Number& n) {
  const auto i = static_cast<size_t>(n.kind());
  switch (n.kind()) {
    case Number::Kind::Int: return variant_node(marked("Number"), kNumberNames, i, Content::i64(n.as_i64()));
    case Number::Kind::Float: return variant_node(marked("Number"), kNumberNames, i, Content::f64(n.as_f64()));
    case Number::Kind::Decimal:
      return variant_node(marked("Number"), kNumberNames, i, Content::text(n.as_decimal().to_string()));
  }
  return Content();
}

Res kinds_node(const std::vector<Kind>& kinds) {
  std::vector<Content> items;
  items.reserve(kinds.size());
  for (const auto& k : kinds) items.push_back(QLR_TRY(kind_to_content(k)));
  return Content::seq(std::move(items));
}

Res kind_map_node(const std::map<std::string, Kind>& m) {
  std::vector<ContentEntry> entries;
  entries.reserve(m.size());
  for (const auto& [key, kind] : m) {
    Content value = QLR_TRY(kind_to_content(kind));
    entries.push_back({Content::text(key), std::move(value)});
  }
  return Content::map(std::move(entries));
}

Res part_node(const Part& p) {
  const auto i = static_cast<size_t>(p.kind);
  switch (p.kind) {
    case Part::Kind::All:
    case Part::Kind::Flatten:
    case Part::Kind::Last:
    case Part::Kind::First:
    case Part::Kind::Optional:
    case Part::Kind::Doc:
    case Part::Kind::RepeatRecurse:
      return Content::unit_variant("Part", static_cast<uint32_t>(i), std::string(kPartNames[i]));
    case Part::Kind::Field:
      return variant_node("Part", kPartNames, i, QLR_TRY(nul_free("Ident", p.name)));
    case Part::Kind::Index: return variant_node("Part", kPartNames, i, number_node(p.index));
    default:
      return fail("the path part " + std::string(kPartNames[i]) + " of a references kind has no generic form here");
  }
}

Res idiom_node(const Idiom& idiom) {
  std::vector<Content> parts;
  parts.reserve(idiom.parts.size());
  for (const auto& p : idiom.parts) parts.push_back(QLR_TRY(part_node(p)));
  return Content::newtype_struct(marked("Idiom"), Content::seq(std::move(parts)));
}

Content optional_node(std::optional<Content> c) { return c ? Content::some(std::move(*c)) : Content::none(); }

Content max_node(const std::optional<uint64_t>& max) {
  return max ? Content::some(Content::u64(*max)) : Content::none();
}

template <class T>
using R = Result<T, std::string>;

R<std::vector<Kind>> read_kinds(const Content& c) {
  auto items = QLR_TRY(platform::read_list(c));
  std::vector<Kind> out;
  out.reserve(platform::list_reservation(items.size(), sizeof(Kind)));
  for (const auto& k : items) out.push_back(QLR_TRY(kind_from_content(k)));
  return out;
}

// Table names are NUL-free, geometry names plain texts.
R<std::vector<std::string>> read_texts(const Content& c, bool nul_free) {
  auto items = QLR_TRY(platform::read_list(c));
  std::vector<std::string> out;
  out.reserve(platform::list_reservation(items.size(), sizeof(std::string)));
  for (const auto& t : items)
    out.push_back(QLR_TRY(nul_free ? platform::read_nul_free_text(t) : platform::read_text(t)));
  return out;
}

R<std::map<std::string, Kind>> read_kind_map(const Content& c) {
  auto entries = QLR_TRY(platform::read_map(c));
  std::map<std::string, Kind> out;
  for (const auto& e : entries) {
    auto key = QLR_TRY(platform::read_text(e.key));
    auto kind = QLR_TRY(kind_from_content(e.value));
    out.insert_or_assign(std::move(key), std::move(kind));
  }
  return out;
}

R<Number> read_number(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Number", kNumberNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  switch (v.index) {
    case 0: return Number(static_cast<long long>(QLR_TRY(platform::read_i64(p))));
    case 1: return Number(QLR_TRY(platform::read_f64(p)));
    default: {
      auto text = QLR_TRY(platform::read_text(p));
      auto d = Decimal::from_str(text);
      if (!d) return fail("invalid value: string " + Content::text(text).to_debug() + ", expected a Decimal");
      return Number(*d);
    }
  }
}

R<Duration> read_duration(const Content& c) {
  static constexpr std::array<std::string_view, 2> kFields = {"secs", "nanos"};
  // The time span's reader, unlike the derived ones, refuses unknown keys.
  auto f = QLR_TRY(platform::read_fields(c, "Duration", kFields, true));
  for (size_t i = 0; i < f.size(); ++i)
    if (!f[i]) return fail(platform::missing_field_message(kFields[i]));
  auto d = Duration::from_parts(QLR_TRY(platform::read_u64(*f[0])), QLR_TRY(platform::read_u32(*f[1])));
  if (!d) return fail(std::string("overflow deserializing Duration"));
  return *d;
}

R<Part> read_part(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Part", kPartNames));
  const auto kind = static_cast<Part::Kind>(v.index);
  switch (kind) {
    case Part::Kind::All:
    case Part::Kind::Flatten:
    case Part::Kind::Last:
    case Part::Kind::First:
    case Part::Kind::Optional:
    case Part::Kind::Doc:
    case Part::Kind::RepeatRecurse:
      QLR_TRY_VOID(platform::strict_unit_payload(v));
      return Part::simple(kind);
    case Part::Kind::Field: {
      const Content& p = *QLR_TRY(platform::newtype_payload(v));
      return Part::field(QLR_TRY(platform::read_nul_free_text(p)));
    }
    case Part::Kind::Index:
      return Part::at(QLR_TRY(read_number(*QLR_TRY(platform::newtype_payload(v)))));
    default:
      return fail("the path part " + std::string(kPartNames[v.index]) + " of a references kind is not read here");
  }
}

R<Idiom> read_idiom(const Content& c) {
  // An idiom is a newtype over its list of parts.
  auto items = QLR_TRY(platform::read_list(platform::newtype_inner(c)));
  Idiom out;
  out.parts.reserve(platform::list_reservation(items.size(), sizeof(Part)));
  for (const auto& p : items) out.parts.push_back(QLR_TRY(read_part(p)));
  return out;
}

}  // namespace

Content number_to_content(const Number& n) { return number_node(n); }

Result<Content, std::string> literal_to_content(const Literal& l) {
  const auto i = static_cast<size_t>(l.tag);
  auto node = [&](Content payload) { return variant_node("Literal", kLiteralNames, i, std::move(payload)); };
  switch (l.tag) {
    case Literal::Tag::String: return node(QLR_TRY(nul_free(marked("Strand"), l.text)));
    case Literal::Tag::Number: return node(number_node(l.number));
    case Literal::Tag::Duration:
      return node(Content::newtype_struct(
          marked("Duration"),
          Content::fields_struct("Duration", {ContentField{"secs", Content::u64(l.duration.secs())},
                                              ContentField{"nanos", Content::u32(l.duration.nanos())}})));
    case Literal::Tag::Array: return node(QLR_TRY(kinds_node(l.items)));
    case Literal::Tag::Object: return node(QLR_TRY(kind_map_node(l.fields)));
    case Literal::Tag::DiscriminatedObject: {
      std::vector<Content> maps;
      maps.reserve(l.variants.size());
      for (const auto& m : l.variants) maps.push_back(QLR_TRY(kind_map_node(m)));
      return Content::tuple_variant("Literal", static_cast<uint32_t>(i), std::string(kLiteralNames[i]),
                                    {Content::text(l.text), Content::seq(std::move(maps))});
    }
    case Literal::Tag::Bool: return node(Content::boolean(l.flag));
  }
  return Content();
}

Result<Content, std::string> kind_to_content(const Kind& k) {
  const auto i = static_cast<size_t>(k.tag);
  const std::string name(kKindNames[i]);
  auto newtype = [&](Content payload) { return Content::newtype_variant("Kind", static_cast<uint32_t>(i), name, std::move(payload)); };
  auto pair = [&](Content a, Content b) {
    return Content::tuple_variant("Kind", static_cast<uint32_t>(i), name, {std::move(a), std::move(b)});
  };
  switch (k.tag) {
    case Kind::Tag::Record: {
      std::vector<Content> tables;
      tables.reserve(k.names.size());
      for (const auto& t : k.names) tables.push_back(QLR_TRY(table_node(t)));
      return newtype(Content::seq(std::move(tables)));
    }
    case Kind::Tag::Geometry: {
      std::vector<Content> names;
      names.reserve(k.names.size());
      for (const auto& t : k.names) names.push_back(Content::text(t));
      return newtype(Content::seq(std::move(names)));
    }
    case Kind::Tag::Option: return newtype(QLR_TRY(kind_to_content(k.inner.empty() ? Kind() : k.inner[0])));
    case Kind::Tag::Either: return newtype(QLR_TRY(kinds_node(k.inner)));
    case Kind::Tag::Set:
    case Kind::Tag::Array:
      return pair(QLR_TRY(kind_to_content(k.inner.empty() ? Kind() : k.inner[0])), max_node(k.max));
    case Kind::Tag::Function: {
      // No argument list and an empty one are one state in the model: none.
      std::optional<Content> args;
      if (!k.inner.empty()) args = QLR_TRY(kinds_node(k.inner));
      std::optional<Content> returns;
      if (k.returns) returns = QLR_TRY(kind_to_content(*k.returns));
      return pair(optional_node(std::move(args)), optional_node(std::move(returns)));
    }
    case Kind::Tag::Literal: return newtype(QLR_TRY(literal_to_content(*k.literal)));
    case Kind::Tag::References: {
      std::optional<Content> table;
      if (!k.names.empty()) table = QLR_TRY(table_node(k.names[0]));
      std::optional<Content> path;
      if (k.ref_path) path = QLR_TRY(idiom_node(*k.ref_path));
      return pair(optional_node(std::move(table)), optional_node(std::move(path)));
    }
    default: return Content::unit_variant("Kind", static_cast<uint32_t>(i), name);
  }
}

Result<Literal, std::string> literal_from_content(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Literal", kLiteralNames));
  Literal l;
  l.tag = static_cast<Literal::Tag>(v.index);
  if (l.tag == Literal::Tag::DiscriminatedObject) {
    auto items = QLR_TRY(platform::tuple_payload(
        v, 2, platform::tuple_variant_text("Literal", kLiteralNames[v.index], 2)));
    l.text = QLR_TRY(platform::read_text(items[0]));
    auto maps = QLR_TRY(platform::read_list(items[1]));
    l.variants.reserve(platform::list_reservation(maps.size(), sizeof(std::map<std::string, Kind>)));
    for (const auto& m : maps) l.variants.push_back(QLR_TRY(read_kind_map(m)));
    return l;
  }
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  switch (l.tag) {
    case Literal::Tag::String: l.text = QLR_TRY(platform::read_nul_free_text(p)); break;
    case Literal::Tag::Number: l.number = QLR_TRY(read_number(platform::newtype_inner(p))); break;
    case Literal::Tag::Duration: l.duration = QLR_TRY(read_duration(p)); break;
    case Literal::Tag::Array: l.items = QLR_TRY(read_kinds(p)); break;
    case Literal::Tag::Object: l.fields = QLR_TRY(read_kind_map(p)); break;
    case Literal::Tag::Bool: l.flag = QLR_TRY(platform::read_bool(p)); break;
    case Literal::Tag::DiscriminatedObject: break;
  }
  return l;
}

Result<Kind, std::string> kind_from_content(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Kind", kKindNames));
  Kind k(static_cast<Kind::Tag>(v.index));
  const std::string_view name = kKindNames[v.index];
  auto pair = [&]() { return platform::tuple_payload(v, 2, platform::tuple_variant_text("Kind", name, 2)); };
  auto payload = [&]() { return platform::newtype_payload(v); };
  switch (k.tag) {
    case Kind::Tag::Record: k.names = QLR_TRY(read_texts(*QLR_TRY(payload()), true)); break;
    case Kind::Tag::Geometry: k.names = QLR_TRY(read_texts(*QLR_TRY(payload()), false)); break;
    case Kind::Tag::Option: k.inner.push_back(QLR_TRY(kind_from_content(*QLR_TRY(payload())))); break;
    case Kind::Tag::Either: k.inner = QLR_TRY(read_kinds(*QLR_TRY(payload()))); break;
    case Kind::Tag::Set:
    case Kind::Tag::Array: {
      auto items = QLR_TRY(pair());
      k.inner.push_back(QLR_TRY(kind_from_content(items[0])));
      if (const Content* max = platform::optional_member(items[1])) k.max = QLR_TRY(platform::read_u64(*max));
      break;
    }
    case Kind::Tag::Function: {
      auto items = QLR_TRY(pair());
      if (const Content* args = platform::optional_member(items[0])) k.inner = QLR_TRY(read_kinds(*args));
      if (const Content* ret = platform::optional_member(items[1]))
        k.returns = std::make_shared<const Kind>(QLR_TRY(kind_from_content(*ret)));
      break;
    }
    case Kind::Tag::Literal:
      k.literal = std::make_shared<const Literal>(QLR_TRY(literal_from_content(*QLR_TRY(payload()))));
      break;
    case Kind::Tag::References: {
      auto items = QLR_TRY(pair());
      if (const Content* table = platform::optional_member(items[0]))
        k.names.push_back(QLR_TRY(platform::read_nul_free_text(*table)));
      if (const Content* path = platform::optional_member(items[1]))
        k.ref_path = std::make_shared<const Idiom>(QLR_TRY(read_idiom(*path)));
      break;
    }
    default: QLR_TRY_VOID(platform::strict_unit_payload(v)); break;
  }
  return k;
}

}  // namespace qlr::engine::sql
