// Pieces of the generic value forms (value_content.cpp) that the forms of
// definitions (define_content.cpp) build on: identifiers, durations, levels,
// table types, idiom lists, blocks and distances, both directions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/content.h"
#include "platform/result.h"

namespace qlr::platform {
class Uuid;
}

namespace qlr::engine::sql {

class Duration;
class Number;
class Value;
struct Base;
struct Block;
struct ChangeFeed;
struct Distance;
struct Idiom;
struct TableType;
using Uuid = platform::Uuid;

namespace value_form_impl {

// Newtype "Ident" / "$veldrindb::private::sql::Table" over the text, which
// must hold no NUL.
[[nodiscard]] Result<platform::Content, std::string> ident_form(const std::string& name);
[[nodiscard]] Result<platform::Content, std::string> table_form(const std::string& name);
// "$veldrindb::private::sql::Duration" over the struct "Duration" { secs, nanos }.
[[nodiscard]] platform::Content duration_form(const Duration& d);
// The record "ChangeFeed" { expiry, store_diff }.
[[nodiscard]] platform::Content change_feed_form(const ChangeFeed& cf);
// An option of the "$veldrindb::private::sql::Strand" newtype.
[[nodiscard]] Result<platform::Content, std::string> comment_form(const std::optional<std::string>& c);
[[nodiscard]] platform::Content base_form(const Base& b);
[[nodiscard]] Result<platform::Content, std::string> table_type_form(const TableType& t);
[[nodiscard]] Result<platform::Content, std::string> block_form(const Block& b);
[[nodiscard]] platform::Content distance_form(const Distance& d);
[[nodiscard]] Result<platform::Content, std::string> values_seq(const std::vector<Value>& values);

[[nodiscard]] Result<std::string, std::string> guarded_read(const platform::Content& c);
[[nodiscard]] Result<Duration, std::string> read_duration(const platform::Content& c);
[[nodiscard]] Result<Uuid, std::string> read_uuid(const platform::Content& c);
[[nodiscard]] Result<Base, std::string> read_base(const platform::Content& c);
[[nodiscard]] Result<TableType, std::string> read_table_type(const platform::Content& c);
[[nodiscard]] Result<std::vector<Idiom>, std::string> read_idioms(const platform::Content& c);
[[nodiscard]] Result<Block, std::string> read_block(const platform::Content& c);
[[nodiscard]] Result<Distance, std::string> read_distance(const platform::Content& c);
[[nodiscard]] Result<Number, std::string> read_number(const platform::Content& c);

}  // namespace value_form_impl
}  // namespace qlr::engine::sql
