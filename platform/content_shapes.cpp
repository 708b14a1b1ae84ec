/*
 * Reads nodes where the accepted shapes are fewer than in the general readers, whose message
 * builders it shares. None of the sequence and tuple readers here unwraps a newtype record, so a
 * list inside one is refused. The spans returned point into the tree.
 */
#include "platform/content_shapes.h"

namespace qlr::platform {

std::string tuple_struct_text(std::string_view type_name, size_t n) {
  return "tuple struct " + std::string(type_name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

Result<std::span<const Content>, std::string> read_tuple_struct(const Content& c, std::string_view type_name,
                                                                size_t n) {
  std::span<const Content> items;
  if (c.kind() == Content::Kind::Seq || (c.kind() == Content::Kind::Struct && c.shape() == Content::Shape::Tuple)) {
    items = c.items();
  } else {
    return fail(shape_error_message(c, "a tuple struct named " + std::string(type_name)));
  }
  // Guards the cut to n elements below, which needs at least that many.
  if (items.size() < n) return fail(invalid_length_message(items.size(), tuple_struct_text(type_name, n)));
  return items.first(n);
}

Result<std::span<const Content>, std::string> read_list(const Content& c) {
  if (c.kind() == Content::Kind::Seq) return std::span<const Content>(c.items());
  return fail(shape_error_message(c, "a sequence"));
}

Result<std::span<const Content>, std::string> read_tuple(const Content& c, size_t n) {
  const std::string expected = "a tuple with " + std::to_string(n) + " elements";
  if (c.kind() != Content::Kind::Seq && c.kind() != Content::Kind::Tuple) return fail(shape_error_message(c, expected));
  // The count must match exactly; unlike in read_tuple_struct, surplus elements are an error.
  if (c.items().size() != n) return fail(invalid_length_message(c.items().size(), expected));
  return std::span<const Content>(c.items());
}

ContentResult strict_unit_payload(const ContentVariant& v) {
  if (!v.payload) return {};
  return fail(shape_error_message(*v.payload, "a unit enum variant of " + v.enum_name));
}

OptionalOptional optional_optional_member(const Content* member) {
  if (!member) return {};
  const Content* inner = member;
  if (member->kind() == Content::Kind::Option) {
    if (!member->inner()) return {};  // none at the outer level
    inner = member->inner();
  }
  // The outer option is already gone, so this removes the second level. Some(none) gives present
  // with nullptr, while Some(5) and a bare 5 both give present with the node 5.
  return {true, optional_member(*inner)};
}

}  // namespace qlr::platform
