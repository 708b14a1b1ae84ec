#include "platform/content_reader.h"

#include <limits>

namespace qlr::platform {

namespace {

std::string backquoted(std::string_view s) { return "`" + std::string(s) + "`"; }

std::string describe(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Unit: return "unit value";
    case Content::Kind::Bool: return std::string("boolean `") + (c.as_bool() ? "true" : "false") + "`";
    case Content::Kind::Number:
      if (c.as_number().is_float()) return "floating point `" + c.to_debug() + "`";
      return "integer `" + c.to_debug() + "`";
    case Content::Kind::Char: return "character " + c.to_debug();
    case Content::Kind::Text: return "string " + c.to_debug();
    case Content::Kind::Bytes: return "byte array";
    case Content::Kind::Seq: return "sequence";
    case Content::Kind::Tuple: return "tuple";
    case Content::Kind::Map: return "map";
    case Content::Kind::Option: return "option";
    case Content::Kind::Struct: return "struct " + c.name();
    case Content::Kind::Enum: return "enum variant " + c.name() + "::" + c.variant_name();
  }
  return "node";
}

std::optional<uint32_t> variant_named(std::string_view given, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == given) return static_cast<uint32_t>(i);
  return std::nullopt;
}

}  // namespace

std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> names) {
  std::string out = "unknown variant " + backquoted(given);
  if (names.empty()) return out + ", there are no variants";
  out += ", expected ";
  if (names.size() == 1) return out + backquoted(names[0]);
  if (names.size() == 2) return out + backquoted(names[0]) + " or " + backquoted(names[1]);
  out += "one of ";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + backquoted(names[i]);
  return out;
}

std::string invalid_length_message(size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string invalid_type_message(const Content& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string tuple_variant_text(std::string_view enum_name, std::string_view variant, size_t n) {
  return "tuple variant " + std::string(enum_name) + "::" + std::string(variant) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

Result<ContentVariant, std::string> read_variant(const Content& c, std::string_view enum_name,
                                                 std::span<const std::string_view> names) {
  std::string_view given;
  ContentVariant v;
  switch (c.kind()) {
    case Content::Kind::Text: given = c.as_text(); break;
    case Content::Kind::Map: {
      const auto& e = c.entries();
      if (e.size() != 1 || e[0].key.kind() != Content::Kind::Text)
        return fail(invalid_type_message(c, "enum " + std::string(enum_name)));
      given = e[0].key.as_text();
      v.payload = &e[0].value;
      break;
    }
    case Content::Kind::Enum:
      given = c.variant_name();
      switch (c.shape()) {
        case Content::Shape::Unit: break;
        case Content::Shape::Newtype: v.payload = &c.items()[0]; break;
        case Content::Shape::Tuple:
        case Content::Shape::Struct:
          v.payload = &c;
          v.in_node = true;
          break;
      }
      break;
    default: return fail(invalid_type_message(c, "enum " + std::string(enum_name)));
  }
  auto index = variant_named(given, names);
  if (!index) return fail(unknown_variant_message(given, names));
  v.index = *index;
  return v;
}

ContentResult unit_payload(const ContentVariant& v, std::string_view expected) {
  if (!v.payload || (!v.in_node && v.payload->kind() == Content::Kind::Unit)) return {};
  return fail(invalid_type_message(*v.payload, expected));
}

Result<const Content*, std::string> newtype_payload(const ContentVariant& v, std::string_view expected) {
  if (!v.payload) return fail("invalid type: unit variant, expected " + std::string(expected));
  if (v.in_node) return fail(invalid_type_message(*v.payload, expected));
  return v.payload;
}

Result<std::span<const Content>, std::string> tuple_payload(const ContentVariant& v, size_t n,
                                                            std::string_view expected) {
  if (!v.payload) return fail("invalid type: unit variant, expected " + std::string(expected));
  const Content& p = *v.payload;
  std::span<const Content> items;
  if (v.in_node) {
    if (p.shape() != Content::Shape::Tuple) return fail(invalid_type_message(p, expected));
    items = p.items();
  } else {
    items = QLR_TRY(read_seq(p, expected));
  }
  if (items.size() < n) return fail(invalid_length_message(items.size(), expected));
  return items.first(n);
}

Result<std::vector<const Content*>, std::string> read_fields(const Content& c, std::string_view expected,
                                                             std::span<const std::string_view> fields) {
  std::vector<const Content*> out(fields.size(), nullptr);
  auto take = [&](std::string_view key, const Content& value) -> ContentResult {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] != key) continue;
      if (out[i]) return fail("duplicate field " + backquoted(key));
      out[i] = &value;
      return {};
    }
    return {};
  };
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Struct && n.shape() == Content::Shape::Struct) {
    for (const auto& f : n.fields()) QLR_TRY_VOID(take(f.name, f.value));
  } else if (n.kind() == Content::Kind::Map) {
    for (const auto& e : n.entries()) {
      if (e.key.kind() != Content::Kind::Text) return fail(invalid_type_message(e.key, "field identifier"));
      QLR_TRY_VOID(take(e.key.as_text(), e.value));
    }
  } else {
    return fail(invalid_type_message(n, expected));
  }
  return out;
}

std::string missing_field_message(std::string_view field) { return "missing field " + backquoted(field); }

const Content& newtype_inner(const Content& c) {
  if (c.kind() == Content::Kind::Struct && c.shape() == Content::Shape::Newtype) return newtype_inner(c.items()[0]);
  return c;
}

const Content* optional_member(const Content& c) {
  if (c.kind() == Content::Kind::Option) return c.inner();
  return &c;
}

Result<std::span<const Content>, std::string> read_seq(const Content& c, std::string_view expected) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Seq || n.kind() == Content::Kind::Tuple) return std::span<const Content>(n.items());
  if (n.kind() == Content::Kind::Struct && n.shape() == Content::Shape::Tuple)
    return std::span<const Content>(n.items());
  return fail(invalid_type_message(n, expected));
}

Result<std::span<const ContentEntry>, std::string> read_map(const Content& c, std::string_view expected) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Map) return std::span<const ContentEntry>(n.entries());
  return fail(invalid_type_message(n, expected));
}

Result<std::string, std::string> read_text(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Text) return n.as_text();
  if (n.kind() == Content::Kind::Char) {
    std::string s = Content::character(n.as_char()).to_debug();
    return s.substr(1, s.size() - 2);
  }
  return fail(invalid_type_message(n, "a string"));
}

Result<bool, std::string> read_bool(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Bool) return n.as_bool();
  return fail(invalid_type_message(n, "a boolean"));
}

Result<uint64_t, std::string> read_u64(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Number)
    if (auto v = n.as_number().to_u64()) return *v;
  return fail(invalid_type_message(n, "u64"));
}

Result<uint32_t, std::string> read_u32(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Number)
    if (auto v = n.as_number().to_u64(); v && *v <= std::numeric_limits<uint32_t>::max())
      return static_cast<uint32_t>(*v);
  return fail(invalid_type_message(n, "u32"));
}

Result<int64_t, std::string> read_i64(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Number)
    if (auto v = n.as_number().to_i64()) return *v;
  return fail(invalid_type_message(n, "i64"));
}

Result<double, std::string> read_f64(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Number) return n.as_number().to_f64();
  return fail(invalid_type_message(n, "f64"));
}

}  // namespace qlr::platform
