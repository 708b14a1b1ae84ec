// Reading types back from a content tree by the rules every derived form
// follows: enums from a bare text, a one-entry map or an enum node;
// newtype records read exactly as their element; optional members from an
// option node or any other node taken as present; names never compared.
// Failures are message texts, built from the fixed pieces of those rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content.h"
#include "platform/result.h"

namespace qlr::platform {

using ContentResult = Result<void, std::string>;

// "unknown variant `X`, expected one of `A`, `B`, `C`" (one name alone,
// two joined by " or ", none: ", there are no variants").
[[nodiscard]] std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> names);
// "unknown field `x`, expected `secs` or `nanos`", the names listed as above.
[[nodiscard]] std::string unknown_field_message(std::string_view given, std::span<const std::string_view> names);
// "invalid length 1, expected tuple variant Kind::Set with 2 elements"
[[nodiscard]] std::string invalid_length_message(size_t length, std::string_view expected);
// A visitor's refusal: "invalid type: sequence, expected a string".
[[nodiscard]] std::string invalid_type_message(const Content& found, std::string_view expected);
// A node of the wrong shape for the reader asked:
// "failed to deserialize; expected a sequence, found map".
[[nodiscard]] std::string shape_error_message(const Content& found, std::string_view expected);
// "tuple variant Kind::Set with 2 elements", "... with 1 element".
[[nodiscard]] std::string tuple_variant_text(std::string_view enum_name, std::string_view variant, size_t n);

// A variant identified by name. `payload` is the node given with it, or
// nullptr when none was (a bare text, a unit enum node); `in_node` marks a
// payload that is the enum node itself, holding tuple or struct data.
struct ContentVariant {
  uint32_t index = 0;
  const Content* payload = nullptr;
  bool in_node = false;
  const Content* node = nullptr;  // what the variant was read from
  std::string enum_name;
};

[[nodiscard]] Result<ContentVariant, std::string> read_variant(const Content& c, std::string_view enum_name,
                                                               std::span<const std::string_view> names);
// The payload shapes; refusals name the enum the variant was read for.
// A one-entry map whose value is a unit node still reads as a unit variant.
[[nodiscard]] ContentResult unit_payload(const ContentVariant& v);
[[nodiscard]] Result<const Content*, std::string> newtype_payload(const ContentVariant& v);
// At least n elements (fewer: the invalid-length message naming
// `expected`); the rest dropped.
[[nodiscard]] Result<std::span<const Content>, std::string> tuple_payload(const ContentVariant& v, size_t n,
                                                                          std::string_view expected);

// The map form of a record named `type_name`: a map, or a struct node with
// named fields; never a sequence. Keys are texts or enum nodes (their
// variant name). Gives the node of each declared field in declaration
// order, nullptr where the field is absent (the caller decides between
// none, a default and `missing_field_message`). Unknown keys are skipped,
// or refused with `unknown_field_message` when `deny_unknown`; a field
// given twice fails with "duplicate field `name`".
[[nodiscard]] Result<std::vector<const Content*>, std::string> read_fields(const Content& c, std::string_view type_name,
                                                                           std::span<const std::string_view> fields,
                                                                           bool deny_unknown = false);
// "missing field `name`"
[[nodiscard]] std::string missing_field_message(std::string_view field);

// A named struct with newtype data stands for its element.
[[nodiscard]] const Content& newtype_inner(const Content& c);
// An optional member: nullptr for an option node holding none, the inner
// node for one holding a value, any other node itself.
[[nodiscard]] const Content* optional_member(const Content& c);

[[nodiscard]] Result<std::span<const Content>, std::string> read_seq(const Content& c);
[[nodiscard]] Result<std::span<const ContentEntry>, std::string> read_map(const Content& c);
[[nodiscard]] Result<std::string, std::string> read_text(const Content& c);
// The text of an identifier, table name or string: "contained NUL byte"
// when it holds one, since no writer can have produced it.
[[nodiscard]] Result<std::string, std::string> read_nul_free_text(const Content& c);
[[nodiscard]] Result<bool, std::string> read_bool(const Content& c);
// Any integer width whose value fits; a 128-bit node never does.
[[nodiscard]] Result<uint64_t, std::string> read_u64(const Content& c);
[[nodiscard]] Result<uint32_t, std::string> read_u32(const Content& c);
[[nodiscard]] Result<int64_t, std::string> read_i64(const Content& c);
[[nodiscard]] Result<double, std::string> read_f64(const Content& c);

}  // namespace qlr::platform
