// Finding where a node of a parsed tree stands in its source text, so that a
// decoding error found on the tree can name a line and column like a
// reading error does. Computed only when an error needs it: the tree keeps
// no positions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qlr::json {

class Value;
struct DecodeError;

// 1-based line and column (columns count UTF-8 characters) of a byte offset.
void line_column(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column);

// Position of `node`, a node inside `root`, where `root` was parsed from
// `text` without merging duplicate keys. False when the node is not found.
bool locate(std::string_view text, const Value& root, const Value* node, std::size_t& line,
            std::size_t& column);

// The error's message, followed by " at line L column C" when its node is
// found in the text.
std::string with_position(std::string_view text, const Value& root, const DecodeError& error);

}  // namespace qlr::json
