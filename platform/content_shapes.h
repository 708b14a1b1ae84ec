// The framework readers whose accepted shapes are narrower than the
// lenient helpers of content_reader.h: a tuple struct only from a sequence
// or a struct node with tuple data, a list only from a sequence, a tuple
// from a tuple or a sequence, a unit variant only without content, and the
// three states of an optional optional member.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/content.h"
#include "platform/content_reader.h"
#include "platform/result.h"

namespace qlr::platform {

// "tuple struct Fields with 2 elements", "... with 1 element".
[[nodiscard]] std::string tuple_struct_text(std::string_view type_name, size_t n);

// The first n elements of a sequence node or of a struct node with tuple
// data (the rest dropped). Any other node, map and tuple nodes included:
// "failed to deserialize; expected a tuple struct named T, found ...";
// fewer than n: "invalid length k, expected tuple struct T with n elements".
[[nodiscard]] Result<std::span<const Content>, std::string> read_tuple_struct(const Content& c,
                                                                              std::string_view type_name, size_t n);
// The elements of a sequence node; any other node: "a sequence".
[[nodiscard]] Result<std::span<const Content>, std::string> read_list(const Content& c);
// The n elements of a tuple or sequence node; any other node, or another
// count: "a tuple with n elements".
[[nodiscard]] Result<std::span<const Content>, std::string> read_tuple(const Content& c, size_t n);

// A unit variant: no content at all. A one-entry map gives content even
// when its value is a unit node, and is refused with "a unit enum variant
// of T".
[[nodiscard]] ContentResult strict_unit_payload(const ContentVariant& v);

// An optional optional member (ALTER's comment and changefeed): absent;
// present but none; or present with the node of the inner value.
struct OptionalOptional {
  bool present = false;
  const Content* value = nullptr;  // present: nullptr for none
};
// `member` is the field's node, nullptr when the key was missing.
[[nodiscard]] OptionalOptional optional_optional_member(const Content* member);

}  // namespace qlr::platform
