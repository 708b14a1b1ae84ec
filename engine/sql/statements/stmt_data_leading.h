// Values that a statement reads right after one of its own optional words
// (ONLY, FROM, RELATION, IGNORE, INTO, AT ...). Identifier quoting reserves
// none of them, so a value whose text begins with such a name bare would be
// read back as the word; these writers quote that leading name.
#pragma once

#include <initializer_list>
#include <string_view>

namespace qlr::engine::sql {

class SqlWriter;
class Value;

// True when the value's text begins with an unquoted name equal, in any
// case, to one of the words.
[[nodiscard]] bool leads_with_word(const Value& v, std::initializer_list<std::string_view> words);

// Writes the value, with its leading name quoted when it is one of the words.
void fmt_after_words(const Value& v, SqlWriter& w, std::initializer_list<std::string_view> words);

}  // namespace qlr::engine::sql
