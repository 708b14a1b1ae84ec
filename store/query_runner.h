// The one road of every store query to the engine, and the helpers with
// which store operations build bound values and read a counter back.
//
// Every value a query uses is a named bound parameter; query texts are
// fixed constants (store_texts.h), never assembled from input.
//
//   BindList binds = bind_list({{"id", record_id("qn_meta", "journal")}});
//   auto results = QLR_TRY(run_query(store, kSelectPositionById, binds));
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/value/host_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "platform/json.h"
#include "ports/port_error.h"
#include "ports/port_error_from.h"
#include "store/param_forms.h"

namespace qlr::store {

class MemoryStore;

// Parameter name (without "$") to value, kept in name order; putting a name
// again replaces its value.
using BindList = std::map<std::string, engine::sql::Value>;

// Queries that took at least this long are reported while
// QUORIN_PREVIEW_MODEL_ONLY is present.
inline constexpr std::uint64_t kSlowQueryMillis = 250;

// Runs `text` under the store's session: one JSON value per answered
// statement, in order. Fails with "magasin fermé" on a closed store (the
// engine is not reached), with the engine's message when the text fails
// before answering, and otherwise with the first failed statement that is
// not a mere "not executed" marker of its failed transaction.
// Every text it runs counts as a possible write: the store's kept read
// answers (read_answers.h) stop serving once it has run.
[[nodiscard]] ports::Result<std::vector<json::Value>> run_query(const MemoryStore& store, std::string_view text,
                                                                std::optional<BindList> binds);

// run_query for a text meant only to read: the kept read answers stay when
// its statements provably write nothing (ParsedTexts::reads_only); any
// other text ends them as run_query does.
[[nodiscard]] ports::Result<std::vector<json::Value>> run_read_query(const MemoryStore& store, std::string_view text,
                                                                     std::optional<BindList> binds);

// run_read_query with each statement's answer as the engine gives it,
// before its JSON form (answers_json).
[[nodiscard]] ports::Result<std::vector<engine::sql::Value>> run_read_values(const MemoryStore& store,
                                                                             std::string_view text,
                                                                             std::optional<BindList> binds);
// The JSON form of each answer, as run_query gives it.
[[nodiscard]] std::vector<json::Value> answers_json(const std::vector<engine::sql::Value>& answers);

// The answer of `text`, a one-statement read "RETURN $id.a;",
// "RETURN $id.a.b;" or "SELECT VALUE a FROM ONLY $id;" whose parts after
// `$id` are `fields`, exactly as run_query gives it. Rows of the plain form the store writes are read
// with one get each in a read transaction of their own, without running
// the text; any other row, and any failure, runs the text, whose answer or
// message stands.
[[nodiscard]] ports::Result<std::vector<json::Value>> run_field_read(const MemoryStore& store, std::string_view text,
                                                                     engine::sql::Value id,
                                                                     std::initializer_list<std::string_view> fields);

// How row_text_in_place ended.
enum class RowText { text, absent, elsewhere };

// What run_field_read answers for the one field `field` of the row `id`
// where that answer is a text or null, read from the row's bytes in the
// standing SharedReads' transaction or one of its own: the text handed to
// `use` with `context` while the bytes live (text), or no row or no such
// field (absent).
// Elsewhere for anything else (another value, a row the byte reader cannot
// vouch for, the byte reader off, a closed store): run_field_read then
// answers.
[[nodiscard]] RowText row_text_in_place(const MemoryStore& store, const engine::sql::Thing& id,
                                        std::string_view field, void (*use)(void* context, std::string_view text),
                                        void* context);

// What run_field_read answers for `text` and `id` with `fields` where that
// answer is a text or null, read from the rows' bytes as it reads them: the
// text handed to `use` with `context` while the last row's bytes live
// (text), or null (absent). Elsewhere for any other answer or where
// run_field_read would run the text: run_field_read then answers.
[[nodiscard]] RowText field_text_in_place(const MemoryStore& store, std::string_view text,
                                          const engine::sql::Value& id,
                                          std::initializer_list<std::string_view> fields,
                                          void (*use)(void* context, std::string_view text), void* context);

// What the one-statement text "SELECT VALUE <fields>... FROM $ids;" (the
// parts after the row joined by '.') answers for the record ids `ids`,
// read from the rows' bytes in one read transaction: nothing for a missing
// row, and for any other row what run_field_read answers for its field
// walk. None when only the statement can answer (the byte reader off, a
// closed store, any row the byte reader cannot vouch for): the caller then
// runs `text`, whose answer or message stands.
[[nodiscard]] std::optional<json::Array> rows_field_read(const MemoryStore& store, std::string_view text,
                                                         const std::vector<engine::sql::Value>& ids,
                                                         std::initializer_list<std::string_view> fields);

// The rows "SELECT record::id(id) AS id, <field> FROM $ids;" (`text`)
// answers for the record ids `ids`, read from the rows' bytes in one read
// transaction: for each row present, in the order of `ids`, its index in
// `ids` and its text `field`. None, as for rows_field_read, when only the
// statement can answer, and also for a row whose field is no text or whose
// stored `id` is not the record id it is read by.
[[nodiscard]] std::optional<std::vector<std::pair<std::size_t, std::string>>> rows_text_read(
    const MemoryStore& store, std::string_view text, const std::vector<engine::sql::Thing>& ids,
    std::string_view field);

// What "SELECT VALUE <field> FROM <source> WHERE <where> LIMIT <limit>;"
// (`text`) answers where the source is the table `table`, or its ids after
// `after` when given, and the condition is `tombstoned = false`
// (`live_only`) or `true`: the texts `field` of the rows in key order, read
// from the rows' bytes in one read transaction. None, as for
// rows_field_read, when only the statement can answer, and also for a row
// whose field is no text or whose `tombstoned` is no boolean while it
// decides.
[[nodiscard]] std::optional<std::vector<std::string>> table_texts_read(const MemoryStore& store, std::string_view text,
                                                                       std::string_view table,
                                                                       const engine::sql::Id* after,
                                                                       std::string_view field, bool live_only,
                                                                       std::uint64_t limit);


// While one stands on a thread, that thread's run_field_read calls on the
// same store (read_u64_by_id, the key, record and head reads) take their
// rows in one read transaction, begun at the first of them, instead of one
// each. A write holds the store's write lock around it, so no other write
// commits between its early reads: they see what reads of their own would.
// Any text run through the engine ends the shared transaction (the next
// read begins anew), so a read after a write sees that write. Nested ones
// join the outermost; one for another store shares nothing.
class SharedReads {
 public:
  explicit SharedReads(const MemoryStore& store);
  ~SharedReads();
  SharedReads(const SharedReads&) = delete;
  SharedReads& operator=(const SharedReads&) = delete;

 private:
  bool joined_ = false;
};

// Runs a one-statement text reading one field of the record `$id` (a
// "SELECT VALUE <field> FROM ONLY $id;" through run_field_read): none for
// null, the number for a non-negative integer; "réponse de lecture absente"
// without a result, "compteur illisible" for any other value.
[[nodiscard]] ports::Result<std::optional<std::uint64_t>> read_u64_by_id(const MemoryStore& store,
                                                                         std::string_view text,
                                                                         engine::sql::Value id);

// The record id table:id as a bound value.
[[nodiscard]] engine::sql::Value record_id(std::string_view table, engine::sql::Id id);
[[nodiscard]] engine::sql::Value record_id(std::string_view table, std::string_view id);
[[nodiscard]] engine::sql::Value record_id(std::string_view table, const char* id);
[[nodiscard]] engine::sql::Value record_id(std::string_view table, std::string id);
[[nodiscard]] engine::sql::Value record_id(std::string_view table, std::int64_t id);

// The ids of `table` strictly after `start` and up to `end` included.
[[nodiscard]] ports::Result<engine::sql::Value> record_range(std::string_view table, engine::sql::Id start,
                                                             engine::sql::Id end);

// The engine keeps integers signed: above 9223372036854775807 is refused.
[[nodiscard]] ports::Result<engine::sql::Value> int_value(std::uint64_t n);

namespace detail {
// A type with a serialised form of its own, found by argument-dependent
// lookup: the store's journal rows and counts, and the domain types of
// param_forms.h.
template <class T>
concept OwnContentForm = requires(const T& v) {
  { to_content(v) } -> std::same_as<engine::sql::ContentResult>;
};
template <class T>
concept ModelJsonOnly = !OwnContentForm<T> && requires(const T& v) {
  { to_json(v) } -> std::same_as<json::Value>;
};
}  // namespace detail

// A JSON tree as an engine value, as the host conversion below makes it,
// built straight from the tree (store/json_binds.h).
[[nodiscard]] ports::Result<engine::sql::Value> bind_value(const json::Value& value);
[[nodiscard]] ports::Result<engine::sql::Value> bind_value(json::Value&& value);

// A host value in its serialised form as an engine value. A conversion
// failure ("integer out of range" for a number above 9223372036854775807)
// becomes the store failure carrying the engine's message.
template <class T>
[[nodiscard]] ports::Result<engine::sql::Value> bind_value(const T& value) {
  auto v = engine::sql::host_to_value(value);
  if (!v) return fail(ports::from_engine_error_ref(v.error()));
  return std::move(*v);
}

// The other records of the domain model (ids, relation statuses) bind
// through their model JSON form (enums as their names), alone or in lists.
template <class T>
  requires detail::ModelJsonOnly<T>
[[nodiscard]] ports::Result<engine::sql::Value> bind_value(const T& value) {
  return bind_value(to_json(value));
}
template <class T>
  requires detail::ModelJsonOnly<T>
[[nodiscard]] ports::Result<engine::sql::Value> bind_value(const std::vector<T>& values) {
  json::Array items;
  items.reserve(values.size());
  for (const T& v : values) items.push_back(to_json(v));
  return bind_value(json::Value(std::move(items)));
}

// A bind list from (name, value) pairs, put in the order given.
[[nodiscard]] BindList bind_list(std::initializer_list<std::pair<std::string_view, engine::sql::Value>> pairs);

}  // namespace qlr::store
