// HTTP methods of API definitions and their written forms: lower-case in
// values and query text, capitalised as serialised variant names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::engine::sql {

class Value;

// Variant order is the stored and key order: never reorder.
enum class Method : uint8_t { Delete, Get, Patch, Post, Put, Trace };

// "delete", "get", ...
[[nodiscard]] std::string_view method_text(Method m);
// "Delete", "Get", ...
[[nodiscard]] std::string_view method_variant_name(Method m);
// A Strand, compared after ASCII lower-casing; anything else fails with
// "method does not match".
[[nodiscard]] Result<Method, std::string> method_try_from_value(const Value& v);
// The methods of a definition: "get, post".
[[nodiscard]] std::string method_list_text(std::span<const Method> methods);

}  // namespace qlr::engine::sql
