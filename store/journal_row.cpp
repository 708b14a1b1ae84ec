/*
 * Turns recorded events into flat journal rows and back, and prepares rows and per-class counts as
 * query parameters. On the way in, journal_row serialises the event, class_counts totals a batch,
 * and bind_rows and bind_counts build engine values directly, handing the whole batch to
 * bind_value when a number or class does not fit. On the way out, from_json decodes a result row,
 * then into_entry parses its record and compares the columns with it. The field names recur in the
 * JSON, content and direct bind forms, so renaming a column means changing all of them.
 */
#include "store/journal_row.h"

#include <array>
#include <map>
#include <string_view>

#include "model/ids.h"
#include "model/serde.h"
#include "platform/content.h"
#include "platform/json.h"
#include "platform/record.h"
#include "ports/port_error_from.h"
#include "store/json_binds.h"
#include "store/param_forms.h"
#include "store/query_runner.h"

namespace qlr::store {

namespace {

using model::serde::req;
using model::serde::RecordReader;

// The order matters: from_json asks for fields by their index here, so 0 is position and 5 is
// record. Reordering this list without the req calls would decode into the wrong members.
constexpr std::array<std::string_view, 6> kRowFields = {"position", "sequence", "stream", "class", "name", "record"};
constexpr std::array<std::string_view, 2> kCountFields = {"class", "count"};

}  // namespace

json::Value to_json(const JournalRow& row) {
  model::serde::ObjectWriter w;
  w.put("position", json::Value(row.position))
      .put("sequence", json::Value(row.sequence))
      .put("stream", json::Value(row.stream))
      .put("class", model::to_json(row.class_))
      .put("name", json::Value(row.name))
      .put("record", json::Value(row.record));
  return std::move(w).done();
}

json::Value to_json(const ClassCount& count) {
  model::serde::ObjectWriter w;
  w.put("class", model::to_json(count.class_)).put("count", json::Value(count.count));
  return std::move(w).done();
}

// Stops at the first field that fails, with the earlier ones already written to `out`, so `out` is
// meaningful only after success.
model::DecodeStatus from_json(const json::Value& value, JournalRow& out) {
  auto r = QLR_TRY(RecordReader::open(value, "JournalRow", kRowFields));
  QLR_TRY_VOID(req(r, 0, out.position));
  QLR_TRY_VOID(req(r, 1, out.sequence));
  QLR_TRY_VOID(req(r, 2, out.stream));
  QLR_TRY_VOID(req(r, 3, out.class_));
  QLR_TRY_VOID(req(r, 4, out.name));
  return req(r, 5, out.record);
}

model::DecodeStatus from_json(const json::Value& value, ClassCount& out) {
  auto r = QLR_TRY(RecordReader::open(value, "ClassCount", kCountFields));
  QLR_TRY_VOID(req(r, 0, out.class_));
  return req(r, 1, out.count);
}

engine::sql::ContentResult to_content(const JournalRow& row) {
  std::vector<platform::ContentField> fields;
  fields.push_back({"position", platform::Content::u64(row.position)});
  fields.push_back({"sequence", platform::Content::u64(row.sequence)});
  fields.push_back({"stream", platform::Content::text(row.stream)});
  fields.push_back({"class", QLR_TRY(model::to_content(row.class_))});
  fields.push_back({"name", platform::Content::text(row.name)});
  // The record stays the event's JSON text: nothing reads into it here.
  fields.push_back({"record", platform::Content::text(row.record)});
  return platform::Content::fields_struct("JournalRow", std::move(fields));
}

engine::sql::ContentResult to_content(const ClassCount& count) {
  std::vector<platform::ContentField> fields;
  fields.push_back({"class", QLR_TRY(model::to_content(count.class_))});
  fields.push_back({"count", platform::Content::u64(count.count)});
  return platform::Content::fields_struct("ClassCount", std::move(fields));
}

// The columns are copied from the same event that is serialised, which is what lets into_entry
// compare the two later. The position comes from the caller and is held in the column alone.
ports::Result<JournalRow> journal_row(const model::Event& event, std::uint64_t position) {
  auto record = model::to_compact_json(event);
  if (!record) return fail(ports::from_json_error(std::move(record).error()));
  return JournalRow{position, event.sequence.value, event.stream.key(), event.class_, event.name,
                    std::move(*record)};
}

namespace {

using engine::sql::Value;

constexpr std::uint64_t kLargestRowNumber = 9223372036854775807ull;

// Callers compare n with kLargestRowNumber first; a larger n does not fit long long and would come
// out negative.
Value int_of(std::uint64_t n) { return Value(static_cast<long long>(n)); }

// A class as the host conversion binds it; the few classes of a batch are
// converted once each.
class ClassValues {
 public:
  // Searches the classes already seen before converting, so a batch of matter, matter and one
  // other class converts twice, not three times. A failed conversion is returned and not
  // remembered.
  ports::Result<Value> of(model::EventClass c) {
    for (const auto& [known, value] : known_)
      if (known == c) return value;
    Value value = QLR_TRY(bind_value(c));
    known_.emplace_back(c, value);
    return value;
  }

 private:
  std::vector<std::pair<model::EventClass, Value>> known_;
};

}  // namespace

ports::Result<engine::sql::Value> bind_rows(std::vector<JournalRow> rows) {
  // Everything that can fail is settled before any text is moved out.
  ClassValues classes;
  std::vector<Value> class_values;
  class_values.reserve(rows.size());
  for (const JournalRow& row : rows) {
    auto class_value = classes.of(row.class_);
    // A position of 9223372036854775808, for example, sends all the rows to bind_value while their
    // texts are still in place. The error held in class_value is dropped here: the result of
    // bind_value is what the caller gets.
    if (row.position > kLargestRowNumber || row.sequence > kLargestRowNumber || !class_value) return bind_value(rows);
    class_values.push_back(std::move(*class_value));
  }
  engine::sql::Array items;
  items.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    JournalRow& row = rows[i];
    engine::sql::Object o;
    o.insert("position", int_of(row.position));
    o.insert("sequence", int_of(row.sequence));
    o.insert("stream", Value::strand(std::move(row.stream)));
    // The first pass pushed exactly one class value per row or returned, so index i belongs to
    // this row and each value is moved once.
    o.insert("class", std::move(class_values[i]));
    o.insert("name", Value::strand(std::move(row.name)));
    o.insert("record", Value::strand(std::move(row.record)));
    items.push_back(Value(std::move(o)));
  }
  return Value(std::move(items));
}

ports::Result<engine::sql::Value> bind_counts(const std::vector<ClassCount>& counts) {
  ClassValues classes;
  engine::sql::Array items;
  items.reserve(counts.size());
  for (const ClassCount& count : counts) {
    auto class_value = classes.of(count.class_);
    // Checking and building share one pass here, unlike in bind_rows: `counts` is only read, so it
    // is still whole when a later element forces the fallback, and the items built so far are
    // simply discarded.
    if (count.count > kLargestRowNumber || !class_value) return bind_value(counts);
    engine::sql::Object o;
    o.insert("class", std::move(*class_value));
    o.insert("count", int_of(count.count));
    items.push_back(Value(std::move(o)));
  }
  return Value(std::move(items));
}

std::vector<ClassCount> class_counts(const std::vector<JournalRow>& rows) {
  std::map<model::EventClass, std::uint64_t> totals;
  // operator[] starts a new class at 0, so three rows of which two are matter give totals of 2 and
  // 1. A class without rows gets no entry, and an empty batch gives an empty list.
  for (const JournalRow& row : rows) ++totals[row.class_];
  std::vector<ClassCount> counts;
  counts.reserve(totals.size());
  for (const auto& [event_class, count] : totals) counts.push_back(ClassCount{event_class, count});
  return counts;
}

ports::Result<JournalEntry> into_entry(JournalRow row) {
  auto parsed = json::parse(row.record);
  if (!parsed) return fail(ports::from_json_error(std::move(parsed).error()));
  JournalEntry entry;
  if (auto decoded = model::from_json(*parsed, entry.event); !decoded) {
    return fail(ports::PortError::store(std::move(decoded).error().message));
  }
  const model::Event& e = entry.event;
  // Queries filter on the columns but callers receive the event, so a disagreement would return
  // events that do not match the filter. The position is not compared because the event does not
  // hold it; it is taken from the row below.
  if (e.sequence.value != row.sequence || e.stream.key() != row.stream || e.class_ != row.class_ ||
      e.name != row.name) {
    return fail(ports::PortError::store("index du journal incompatible avec son événement"));
  }
  entry.position = row.position;
  return entry;
}

}  // namespace qlr::store
