// UTF-8 helpers of the tool: white-space trimming and splitting by the
// Unicode White_Space property, and the text forms of native paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.h"

namespace qlr::app {

// Without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// The pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_unicode_white(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The display form of a path in messages: its bytes, with each invalid
// UTF-8 sequence replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// A path as a JSON string of a record: refused when it is not valid UTF-8,
// since JSON cannot carry it.
Result<std::string> path_json_text(std::string_view path);

}  // namespace qlr::app
