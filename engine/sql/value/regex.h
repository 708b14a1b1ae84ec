// Regular-expression values. Compiled patterns are shared through one
// process-wide cache, since compiling is far dearer than matching.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::engine {
class EngineError;
}

namespace qlr::engine::sql {

struct CompiledRegex;

struct Regex {
  // The pattern as compiled (after the "\/" unescaping of from_str).
  std::string source;
  std::shared_ptr<const CompiledRegex> compiled;

  // Refuses a text holding NUL ("regex contained NUL byte"), replaces each
  // "\/" by "/", then compiles through the cache under
  // VELDRIN_REGEX_SIZE_LIMIT. An escaped backslash is one unit: in "\\/"
  // the slash stays, after a backslash that stays escaped. Fails with the
  // compiler's message; nothing is cached for a failed pattern.
  [[nodiscard]] static Result<Regex, std::string> from_str(std::string_view pattern);
  // As from_str, but compiles `source` as it is: for the pattern itself, as
  // a stored value or a lexed literal holds it. Unescaped again, a "\/" it
  // holds would lose its backslash and the value would change on reading.
  [[nodiscard]] static Result<Regex, std::string> from_source(std::string_view source);
  // Whether the pattern finds a match anywhere in the text.
  [[nodiscard]] bool is_match(std::string_view text) const;
};

// The size a pattern is taken to compile to, in bytes, and the refusal of
// a pattern above `limit`: "Compiled regex exceeds size limit of {limit}
// bytes.".
[[nodiscard]] uint64_t regex_compiled_size(std::string_view pattern);
[[nodiscard]] Result<void, std::string> check_regex_size(std::string_view pattern, uint64_t limit);

// A compilation failure as the engine reports it: InvalidRegex carrying
// the compiler's message.
[[nodiscard]] EngineError invalid_regex(std::string message);

}  // namespace qlr::engine::sql
