/*
 * Turns nodes of a content tree into plain values, or into a message text saying why a node does
 * not fit. Enums take two steps: read_variant finds the variant's index and what came with it,
 * then a payload function checks that content against the shape the caller wants. Records go
 * through read_fields, which hands back nodes for the caller to read in turn. Spans, pointers and
 * references returned here point into the tree, so it has to outlive them unchanged.
 */
#include "platform/content_reader.h"

#include <limits>

#include "platform/float_text.h"
#include "platform/json.h"

namespace qlr::platform {

namespace {

std::string backquoted(std::string_view s) { return "`" + std::string(s) + "`"; }

std::string number_text(const ContentNumber& n) {
  if (n.is_float()) return float_text(n.f);
  if (n.is_unsigned()) return u128_text(n.u);
  if (n.i >= 0) return u128_text(static_cast<unsigned __int128>(n.i));
  // Negating in unsigned arithmetic also works for the lowest 128-bit value, whose positive
  // counterpart no signed 128-bit integer can hold. For -5 the cast gives 2^128 - 5, and 0 minus
  // that wraps round to 5.
  return "-" + u128_text(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n.i));
}

// Goes by the width the node was stored with, not by its value: a 5 held as I128 counts as
// 128-bit.
bool is_128(const ContentNumber& n) { return n.width == ContentWidth::I128 || n.width == ContentWidth::U128; }

std::string describe(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Unit: return "unit value";
    case Content::Kind::Bool: return std::string("boolean `") + (c.as_bool() ? "true" : "false") + "`";
    case Content::Kind::Number:
      if (c.as_number().is_float()) return "floating point `" + number_text(c.as_number()) + "`";
      return "integer `" + number_text(c.as_number()) + "`";
    case Content::Kind::Char: return "character " + c.to_debug();
    case Content::Kind::Text: return "string " + json::quote(c.as_text());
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

// Expects at least one name; both callers answer an empty list with their own wording.
std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return backquoted(names[0]);
  if (names.size() == 2) return backquoted(names[0]) + " or " + backquoted(names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + backquoted(names[i]);
  return out;
}

// Compares exactly, case included. The position found becomes the variant or field index, so the
// order of `names` fixes what the caller's indices mean.
std::optional<uint32_t> named(std::string_view given, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == given) return static_cast<uint32_t>(i);
  return std::nullopt;
}

// A field or variant name: a text, or an enum node standing for its
// variant name; never a number.
Result<std::string_view, std::string> identifier(const Content& c) {
  // The view returned points into the node's own text. A newtype around the key is not unwrapped,
  // so such a key is refused.
  if (c.kind() == Content::Kind::Text) return std::string_view(c.as_text());
  if (c.kind() == Content::Kind::Enum) return std::string_view(c.variant_name());
  return fail(shape_error_message(c, "a struct field name or an enum variant"));
}

// What a variant without content was given as: the bare text, or the unit
// enum node.
const Content& contentless(const ContentVariant& v) { return v.node ? *v.node : *v.payload; }

// An integer node within [lo, hi]; `width_text` names the target.
Result<__int128, std::string> read_integer(const Content& c, __int128 lo, __int128 hi, std::string_view width_text,
                                           std::string_view short_name) {
  const Content& n = newtype_inner(c);
  if (n.kind() != Content::Kind::Number || n.as_number().is_float())
    return fail(shape_error_message(n, width_text));
  const ContentNumber& num = n.as_number();
  // Stands before the range check, so a 128-bit 5 fails as an invalid type although its value
  // would fit.
  if (is_128(num))
    return fail("invalid type: integer `" + number_text(num) + "` as " + (num.is_unsigned() ? "u128" : "i128") +
                ", expected " + std::string(short_name));
  // Each signedness is compared in its own type. The cast of `hi` keeps its value because no
  // caller passes a negative upper bound, and an unsigned number needs no test against `lo`
  // because no caller passes one above zero. With bounds 0 and 4294967295, a signed -1 fails and
  // an unsigned 7 passes.
  const bool fits = num.is_unsigned() ? num.u <= static_cast<unsigned __int128>(hi) : num.i >= lo && num.i <= hi;
  if (!fits) return fail("invalid value: integer `" + number_text(num) + "`, expected " + std::string(width_text));
  return num.is_unsigned() ? static_cast<__int128>(num.u) : num.i;
}

}  // namespace

std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> names) {
  if (names.empty()) return "unknown variant " + backquoted(given) + ", there are no variants";
  return "unknown variant " + backquoted(given) + ", expected " + name_list(names);
}

std::string unknown_field_message(std::string_view given, std::span<const std::string_view> names) {
  if (names.empty()) return "unknown field " + backquoted(given) + ", there are no fields";
  return "unknown field " + backquoted(given) + ", expected " + name_list(names);
}

std::string invalid_length_message(size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string invalid_type_message(const Content& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string shape_error_message(const Content& found, std::string_view expected) {
  return "failed to deserialize; expected " + std::string(expected) + ", found " + describe(found);
}

std::string tuple_variant_text(std::string_view enum_name, std::string_view variant, size_t n) {
  return "tuple variant " + std::string(enum_name) + "::" + std::string(variant) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// A newtype record around the variant is not unwrapped. On success either `node` or `payload` is
// set, which contentless relies on when it picks the node to describe.
Result<ContentVariant, std::string> read_variant(const Content& c, std::string_view enum_name,
                                                 std::span<const std::string_view> names) {
  std::string_view given;
  ContentVariant v;
  v.enum_name = std::string(enum_name);
  switch (c.kind()) {
    case Content::Kind::Text:
      given = c.as_text();
      v.node = &c;
      break;
    case Content::Kind::Map: {
      const auto& e = c.entries();
      // Entry 0 is read next, so an empty map must be refused first; two entries would name no
      // single variant.
      if (e.size() != 1) return fail(shape_error_message(c, "an enum variant of " + v.enum_name));
      given = QLR_TRY(identifier(e[0].key));
      v.payload = &e[0].value;
      break;
    }
    case Content::Kind::Enum:
      given = c.variant_name();
      switch (c.shape()) {
        case Content::Shape::Unit: v.node = &c; break;
        // The one element is handed on just like the value of a one-entry map, so the payload
        // functions need not tell {"Set": 5} from an enum node Set(5).
        case Content::Shape::Newtype: v.payload = &c.items()[0]; break;
        case Content::Shape::Tuple:
        case Content::Shape::Struct:
          // Tuple and struct data have no single child to point at, so the payload is the enum
          // node itself, and `in_node` tells the payload functions to treat it as such.
          v.payload = &c;
          v.in_node = true;
          break;
      }
      break;
    default: return fail(shape_error_message(c, "an enum variant of " + v.enum_name));
  }
  auto index = named(given, names);
  if (!index) return fail(unknown_variant_message(given, names));
  v.index = *index;
  return v;
}

ContentResult unit_payload(const ContentVariant& v) {
  // A unit node counts as no content whether it came as a map value or as a newtype element. An
  // option node holding none is another kind and is refused.
  if (!v.payload || (!v.in_node && v.payload->kind() == Content::Kind::Unit)) return {};
  return fail(shape_error_message(*v.payload, "a unit enum variant of " + v.enum_name));
}

Result<const Content*, std::string> newtype_payload(const ContentVariant& v) {
  if (!v.payload) return fail(shape_error_message(contentless(v), "a newtype enum variant of " + v.enum_name));
  // The enum node itself holds tuple or struct data here, so even a tuple of one element is not
  // taken as a newtype.
  if (v.in_node) return fail(shape_error_message(*v.payload, "a newtype enum variant of " + v.enum_name));
  return v.payload;
}

Result<std::span<const Content>, std::string> tuple_payload(const ContentVariant& v, size_t n,
                                                            std::string_view expected) {
  // A bare name has no content at all, which the enum reader reports as a
  // missing newtype payload whatever the variant's shape.
  if (!v.payload) return fail(shape_error_message(contentless(v), "a newtype enum variant of " + v.enum_name));
  const Content& p = *v.payload;
  std::span<const Content> items;
  if (v.in_node) {
    if (p.shape() != Content::Shape::Tuple)
      return fail(shape_error_message(p, "a tuple enum variant of " + v.enum_name));
    items = p.items();
  } else {
    // The message of read_seq is dropped so that the refusal names the enum. Its leniency still
    // applies: newtype records are unwrapped, and tuple or tuple struct nodes serve as well as a
    // sequence.
    auto seq = read_seq(p);
    if (!seq) return fail(shape_error_message(p, "a tuple enum variant of " + v.enum_name));
    items = *seq;
  }
  // Taking the first n elements needs at least n of them, so this check must come first. With n =
  // 2, one element is refused and three give the first two.
  if (items.size() < n) return fail(invalid_length_message(items.size(), expected));
  return items.first(n);
}

Result<std::vector<const Content*>, std::string> read_fields(const Content& c, std::string_view type_name,
                                                             std::span<const std::string_view> fields,
                                                             bool deny_unknown) {
  // A null slot means the field has not been seen, which serves both to catch duplicates and to
  // tell the caller what is absent.
  std::vector<const Content*> out(fields.size(), nullptr);
  auto take = [&](std::string_view key, const Content& value) -> ContentResult {
    auto i = named(key, fields);
    if (!i) {
      if (deny_unknown) return fail(unknown_field_message(key, fields));
      // A skipped key leaves no trace, so an unknown key given twice is not reported as a
      // duplicate.
      return {};
    }
    if (out[*i]) return fail("duplicate field " + backquoted(key));
    out[*i] = &value;
    return {};
  };
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Struct && n.shape() == Content::Shape::Struct) {
    for (const auto& f : n.fields()) QLR_TRY_VOID(take(f.name, f.value));
  } else if (n.kind() == Content::Kind::Map) {
    // A key that is neither a text nor an enum node fails the whole read, even when unknown keys
    // are skipped.
    for (const auto& e : n.entries()) QLR_TRY_VOID(take(QLR_TRY(identifier(e.key)), e.value));
  } else {
    return fail(shape_error_message(n, "an object-like struct named " + std::string(type_name)));
  }
  return out;
}

std::string missing_field_message(std::string_view field) { return "missing field " + backquoted(field); }

const Content& newtype_inner(const Content& c) {
  // Recursion removes wrappers to any depth, so Outer(Inner(5)) gives the node 5. Enum nodes with
  // newtype data are left as they are.
  if (c.kind() == Content::Kind::Struct && c.shape() == Content::Shape::Newtype) return newtype_inner(c.items()[0]);
  return c;
}

const Content* optional_member(const Content& c) {
  // Removes one option level and no newtype, so for an option inside an option the caller gets the
  // inner option node.
  if (c.kind() == Content::Kind::Option) return c.inner();
  return &c;
}

Result<std::span<const Content>, std::string> read_seq(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Seq || n.kind() == Content::Kind::Tuple) return std::span<const Content>(n.items());
  if (n.kind() == Content::Kind::Struct && n.shape() == Content::Shape::Tuple)
    return std::span<const Content>(n.items());
  return fail(shape_error_message(n, "a sequence"));
}

Result<std::span<const ContentEntry>, std::string> read_map(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Map) return std::span<const ContentEntry>(n.entries());
  return fail(shape_error_message(n, "a map"));
}

Result<std::string, std::string> read_text(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Text) return n.as_text();
  if (n.kind() == Content::Kind::Char) {
    std::string s = Content::character(n.as_char()).to_debug();
    return s.substr(1, s.size() - 2);
  }
  return fail(shape_error_message(n, "a string"));
}

Result<std::string, std::string> read_nul_free_text(const Content& c) {
  auto text = QLR_TRY(read_text(c));
  if (text.find('\0') != std::string::npos) return fail(std::string("contained NUL byte"));
  return text;
}

Result<bool, std::string> read_bool(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() == Content::Kind::Bool) return n.as_bool();
  return fail(shape_error_message(n, "a boolean"));
}

Result<uint64_t, std::string> read_u64(const Content& c) {
  // Even 2^64 - 1 fits in a signed 128-bit integer, so one helper can serve signed and unsigned
  // targets. The cast loses nothing because the range has been checked.
  return static_cast<uint64_t>(QLR_TRY(read_integer(c, 0, std::numeric_limits<uint64_t>::max(),
                                                     "a 64-bit unsigned integer", "u64")));
}

Result<uint32_t, std::string> read_u32(const Content& c) {
  return static_cast<uint32_t>(QLR_TRY(read_integer(c, 0, std::numeric_limits<uint32_t>::max(),
                                                     "a 32-bit unsigned integer", "u32")));
}

Result<int64_t, std::string> read_i64(const Content& c) {
  return static_cast<int64_t>(QLR_TRY(read_integer(c, std::numeric_limits<int64_t>::min(),
                                                    std::numeric_limits<int64_t>::max(), "a 64-bit signed integer",
                                                    "i64")));
}

Result<double, std::string> read_f64(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() != Content::Kind::Number) return fail(shape_error_message(n, "a 64-bit floating point"));
  // Refused by width before any conversion; narrower integers and floats both go on to to_f64.
  if (is_128(n.as_number()))
    return fail("invalid type: integer `" + number_text(n.as_number()) + "` as " +
                (n.as_number().is_unsigned() ? "u128" : "i128") + ", expected f64");
  return n.as_number().to_f64();
}

}  // namespace qlr::platform
