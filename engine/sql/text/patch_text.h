// Text patches in the hunk form that value differences write for changed
// texts ("@@ -1,3 +1,3 @@" then " context", "-deleted", "+inserted" lines,
// percent-encoded), and their application to a text.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::engine::sql {

// The failure kinds, named as callers report them.
enum class TextPatchFault { InvalidInput, MalformedPatch, PatternTooLong };
[[nodiscard]] std::string_view text_patch_fault_name(TextPatchFault f);

// Applies every hunk of the patch text to `text`. A hunk whose old text is
// found nowhere is skipped; only an unreadable patch fails.
[[nodiscard]] Result<std::string, TextPatchFault> apply_text_patch(std::string_view text, std::string_view patch);

}  // namespace qlr::engine::sql
