// Command-line grammar of the tool: a command word followed by
// "--name value" pairs in any order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.h"

namespace qlr::app {

using OptionList = std::vector<std::string>;

// The usage text, without a trailing line feed.
std::string usage_text();

// The value following `name`, absent when `name` is not given. Fails when the
// value is missing or begins with "--", or when `name` is given twice.
Result<std::optional<std::string>> option_value(const OptionList& options, std::string_view name);

// As option_value, and absence is an error.
Result<std::string> required_option(const OptionList& options, std::string_view name);

// Every option position must hold an accepted name followed by a value.
Result<void> check_options(const OptionList& options, std::span<const std::string_view> accepted);

}  // namespace qlr::app
