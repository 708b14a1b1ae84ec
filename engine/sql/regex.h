// Regular-expression values. Compiled patterns are shared through one
// process-wide cache, since compiling is far dearer than matching.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::engine::sql {

struct CompiledRegex;

struct Regex {
  std::string source;
  std::shared_ptr<const CompiledRegex> compiled;

  // Fails with the compiler's message for an invalid pattern.
  [[nodiscard]] static Result<Regex, std::string> from_str(std::string_view pattern);
  // Whether the pattern finds a match anywhere in the text.
  [[nodiscard]] bool is_match(std::string_view text) const;
};

}  // namespace qlr::engine::sql
