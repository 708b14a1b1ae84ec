// The domain model's one error type and the two text rules that every
// validating constructor applies to its named text fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.h"

namespace qlr::model {

// A broken model rule. `Invariant` carries a complete French sentence;
// `BoundExceeded` names a text field (a constant of the program) that is
// longer than its bound in bytes.
class ModelError {
 public:
  struct Invariant {
    std::string message;
    friend bool operator==(const Invariant&, const Invariant&) = default;
  };
  struct BoundExceeded {
    std::string_view field;  // always a constant text of the program
    uint64_t limit = 0;
    uint64_t actual = 0;
    friend bool operator==(const BoundExceeded&, const BoundExceeded&) = default;
  };

  [[nodiscard]] static ModelError invariant(std::string_view message);
  [[nodiscard]] static ModelError invariant_string(std::string message);
  [[nodiscard]] static ModelError bound_exceeded(std::string_view field, uint64_t limit,
                                                 uint64_t actual);

  [[nodiscard]] bool is_invariant() const { return std::holds_alternative<Invariant>(v_); }
  [[nodiscard]] bool is_bound_exceeded() const { return std::holds_alternative<BoundExceeded>(v_); }
  // Only valid for the matching variant.
  [[nodiscard]] const Invariant& as_invariant() const { return std::get<Invariant>(v_); }
  [[nodiscard]] const BoundExceeded& as_bound() const { return std::get<BoundExceeded>(v_); }

  // The display text: the message alone, or
  // "<field> dépasse la borne de <limit> octets (<actual>)".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const ModelError&, const ModelError&) = default;

 private:
  explicit ModelError(std::variant<Invariant, BoundExceeded> v) : v_(std::move(v)) {}
  std::variant<Invariant, BoundExceeded> v_;
};

template <class T>
using Result = qlr::Result<T, ModelError>;

// Non-empty, no Unicode White_Space at either end, at most `max` UTF-8 bytes.
// The white-space test runs before the bound.
[[nodiscard]] Result<void> validate_bounded_text(std::string_view field, std::string_view value,
                                                 uint64_t max);

// validate_bounded_text with 128 bytes, then only a-z 0-9 '-' '.' '_' and no
// '-' at either end.
[[nodiscard]] Result<void> validate_kebab_key(std::string_view field, std::string_view value);

// The value between double quotes with the escapes the model's messages use:
// \" \\ \t \n \r \0, and \u{hex} for other controls, unprintable characters
// and combining marks. Invalid UTF-8 bytes are shown as \u{fffd}.
[[nodiscard]] std::string quote_text(std::string_view value);

// True for the characters of the Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

}  // namespace qlr::model
