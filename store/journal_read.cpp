/*
 * Builds one parameterised SELECT over journal rows and runs it page by page, for the whole
 * journal or for a single stream. The two paging reads differ in the id range they pass as $source
 * and in what moves their cursor: a position for the journal, a sequence for a stream. Each round
 * goes through read_journal_rows, which binds the filter's lists, runs the query and has
 * into_entry check the rows. The text from journal_condition names exactly the lists bound there,
 * so the two must change together.
 */
#include "store/journal_read.h"

#include <algorithm>

#include "model/serde.h"
#include "platform/json.h"
#include "store/memory_store.h"
#include "store/query_runner.h"
#include "store/store_texts.h"

namespace qlr::store {

namespace {

using engine::sql::Id;
using engine::sql::Value;
using ports::PortError;

constexpr std::string_view kReadHead = "SELECT position, sequence, stream, class, name, record FROM $source WHERE ";
constexpr std::string_view kReadTail = " LIMIT $limit;";

}  // namespace

// Tests whether each list is present, not whether it has elements, so a present but empty list
// still adds its condition. With streams and names set the text is "stream IN $streams AND name IN
// $names"; with no list, "true" keeps the WHERE clause valid.
std::string journal_condition(const ports::JournalFilter& filter) {
  std::vector<std::string_view> conditions;
  if (filter.streams) conditions.push_back("stream IN $streams");
  if (filter.classes) conditions.push_back("class IN $classes");
  if (filter.names) conditions.push_back("name IN $names");
  if (conditions.empty()) return "true";
  std::string text;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) text += " AND ";
    text += conditions[i];
  }
  return text;
}

std::string journal_read_text(const ports::JournalFilter& filter) {
  std::string text(kReadHead);
  text += journal_condition(filter);
  text += kReadTail;
  return text;
}

ports::Result<std::vector<JournalEntry>> read_journal_rows(const MemoryStore& store, Value source,
                                                           std::uint64_t limit,
                                                           const ports::JournalFilter& filter) {
  // The paging reads already stay within this cap. It matters for a direct call with a larger
  // limit, which gets one capped page and no sign that more rows remain.
  Value page = QLR_TRY(int_value(std::min(limit, kMaxReadPage)));
  BindList binds = bind_list({{"source", std::move(source)}, {"limit", std::move(page)}});
  if (filter.streams) {
    std::vector<std::string> keys;
    keys.reserve(filter.streams->size());
    // StreamId::key is also what journal_row writes in the stream column, so the IN test compares
    // the same form on both sides.
    for (const model::StreamId& stream : *filter.streams) keys.push_back(stream.key());
    binds.insert_or_assign("streams", QLR_TRY(bind_value(keys)));
  }
  if (filter.classes) {
    json::Array names;
    names.reserve(filter.classes->size());
    for (model::EventClass event_class : *filter.classes) names.push_back(model::to_json(event_class));
    binds.insert_or_assign("classes", QLR_TRY(bind_value(json::Value(std::move(names)))));
  }
  if (filter.names) binds.insert_or_assign("names", QLR_TRY(bind_value(*filter.names)));

  auto results = QLR_TRY(run_read_query(store, journal_read_text(filter), std::move(binds)));
  // The rows are taken from the last result, so an empty list has to be ruled out before back() is
  // called.
  if (results.empty()) return fail(PortError::store("réponse du journal absente"));
  std::vector<JournalRow> rows;
  if (auto decoded = model::serde::from_json(results.back(), rows); !decoded) {
    return fail(PortError::store(std::move(decoded).error().message));
  }
  std::vector<JournalEntry> entries;
  entries.reserve(rows.size());
  for (JournalRow& row : rows) entries.push_back(QLR_TRY(into_entry(std::move(row))));
  return entries;
}

ports::Result<std::vector<JournalEntry>> read_journal_entries(const MemoryStore& store,
                                                              std::optional<std::uint64_t> after,
                                                              const ports::JournalFilter& filter,
                                                              std::uint64_t limit) {
  std::uint64_t cursor = after.value_or(0);
  std::vector<JournalEntry> result;
  // The cursor test keeps the cast to int64_t below in range and ends the read once no higher
  // position can exist. A limit of 0 returns an empty list without running a query.
  while (result.size() < limit && cursor < kMaxJournalNumber) {
    Value source = QLR_TRY(record_range("qn_journal", Id(static_cast<std::int64_t>(cursor)),
                                        Id(static_cast<std::int64_t>(kMaxJournalNumber))));
    // A limit of 5000000000 is read as pages of 4294967295 and 705032705. Since page_size never
    // exceeds the cap in read_journal_rows, that cap cannot be what makes a page short.
    const std::uint64_t page_size = std::min<std::uint64_t>(limit - result.size(), kMaxReadPage);
    auto page = QLR_TRY(read_journal_rows(store, std::move(source), page_size, filter));
    const std::uint64_t got = page.size();
    if (!page.empty()) cursor = page.back().position;
    for (JournalEntry& entry : page) result.push_back(std::move(entry));
    // A page shorter than asked means the range held no more matching rows when the query ran, so
    // another query is saved. Entries appended after that are left to a later call.
    if (got < page_size) break;
  }
  return result;
}

ports::Result<std::vector<model::Event>> read_stream_events(const MemoryStore& store, const model::StreamId& stream,
                                                            std::optional<std::uint64_t> after,
                                                            std::uint64_t limit) {
  std::uint64_t cursor = after.value_or(0);
  std::vector<model::Event> result;
  const std::string key = stream.key();
  // No list is present in this filter, so the condition is "true" and the id range alone selects
  // the stream.
  const ports::JournalFilter all;
  while (result.size() < limit && cursor < kMaxJournalNumber) {
    const std::uint64_t page_size = std::min<std::uint64_t>(limit - result.size(), kMaxReadPage);
    Value key_value = QLR_TRY(bind_value(key));
    Value from = QLR_TRY(int_value(cursor));
    Value to = QLR_TRY(int_value(kMaxJournalNumber));
    engine::sql::Array start{key_value, std::move(from)};
    // key_value is copied into `start` and moved only here, so the two bounds must be built in
    // this order.
    engine::sql::Array end{std::move(key_value), std::move(to)};
    Value source = QLR_TRY(record_range("qn_stream_events", Id(std::move(start)), Id(std::move(end))));
    auto page = QLR_TRY(read_journal_rows(store, std::move(source), page_size, all));
    const std::uint64_t got = page.size();
    for (JournalEntry& entry : page) {
      // Taken before the event is moved out. The last event of the page leaves its sequence as the
      // lower bound of the next range.
      cursor = entry.event.sequence.value;
      result.push_back(std::move(entry.event));
    }
    if (got < page_size) break;
  }
  return result;
}

ports::Result<std::optional<std::uint64_t>> read_journal_position(const MemoryStore& store) {
  auto position = QLR_TRY(read_u64_by_id(store, texts::kSelectPositionById, record_id("qn_meta", "journal")));
  // A stored 0 is turned into none; an absent value is already none and is returned as it stands.
  if (position == std::optional<std::uint64_t>(0)) return std::optional<std::uint64_t>();
  return position;
}

}  // namespace qlr::store
