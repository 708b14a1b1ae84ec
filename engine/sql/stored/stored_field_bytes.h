// The stored bytes of a few top-level fields of a record, found in one pass
// and left where they lie: a statement that only compares integers and
// copies plain values out reads a record without building its fields.
// Defined in stored_object_fields.cpp: the walk takes the partial field
// reader's own steps and gives up where that reader would read on.
//
//   std::string_view at[2];
//   if (sql::plain_field_bytes(bytes, names, at)) {
//     if (auto n = sql::stored_int(at[1])) ...;   // compared in place
//     out = sql::plain_field_value(at[0]);        // built only when kept
//   } else {
//     (void)sql::read_object_fields_into(bytes, names, part);  // decides
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

// Whether `n` bytes at `a` and `b` are equal; keys and scanned texts are
// short, so byte by byte rather than a library call.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// `names` each once. True only where read_object_fields_into(bytes, names) reads the record
// and each named field it holds is a None, Null, Bool, Int, Float or short
// text, or a record id whose id is a number or a short text, keys rising
// and each once: `at[j]` is then the bytes of names[j]'s value (empty, with
// a null data(), where the record has no such field). False: nothing is
// decided, the full reader decides.
[[nodiscard]] bool plain_field_bytes(std::string_view bytes, std::span<const std::string> names,
                                     std::span<std::string_view> at);

// The value of bytes plain_field_bytes found, as read_object_fields_into
// builds it; NONE for an absent field.
[[nodiscard]] Value plain_field_value(std::string_view b);

// The integer such bytes hold when they are a stored Int; nullopt for any
// other value (a float, a text, an absent field...).
[[nodiscard]] std::optional<int64_t> stored_int(std::string_view b);

// The text such bytes hold when they are a stored short text (the texts
// plain_field_bytes finds), as the value built of them holds it; nullopt
// for any other value.
[[nodiscard]] std::optional<std::string_view> stored_text(std::string_view b);

}  // namespace qlr::engine::sql
