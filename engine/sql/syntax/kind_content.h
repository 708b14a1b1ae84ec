// The generic serialised form of kinds and literal kinds: the enums "Kind"
// and "Literal" in the content tree, variants in their declared order.
#pragma once

#include <string>

#include "platform/result.h"

namespace qlr::platform {
class Content;
}

namespace qlr::engine::sql {

struct Kind;
struct Literal;
class Number;

// Fails for a table name or string literal holding NUL ("to be serialized
// string contained a null byte"), and for a References path holding a part
// other than a field, an index or a payload-free part: those parts carry
// values, whose generic form is not written here.
// A number as the Number enum of the value layer (Int, Float, Decimal text).
[[nodiscard]] platform::Content number_to_content(const Number& n);

[[nodiscard]] Result<platform::Content, std::string> kind_to_content(const Kind& kind);
[[nodiscard]] Result<platform::Content, std::string> literal_to_content(const Literal& literal);

// Every enum form is read (a bare text for a unit variant, a one-entry map
// for a variant with content, an enum node); failures carry the messages of
// the derived forms.
[[nodiscard]] Result<Kind, std::string> kind_from_content(const platform::Content& content);
[[nodiscard]] Result<Literal, std::string> literal_from_content(const platform::Content& content);

}  // namespace qlr::engine::sql
