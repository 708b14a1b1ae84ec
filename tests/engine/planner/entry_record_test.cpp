// The record an index entry names, read from the entry's key, is the id
// the entry was written for and the key that record is stored under.
#include "engine/planner/entry_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/key/record_keys.h"
#include "engine/planner/internal.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value.h"
#include "platform/uuid.h"

namespace qlr::engine::idx {
namespace {

sql::DefineIndexStatement index_of(size_t columns) {
  sql::DefineIndexStatement ix;
  ix.name = "t_ix";
  ix.what = "t";
  for (size_t c = 0; c < columns; ++c) ix.cols.push_back(sql::Idiom{{sql::Part::field("c" + std::to_string(c))}});
  return ix;
}

kvs::Key entry(std::string_view ns, const sql::DefineIndexStatement& ix, const sql::Array& values, const sql::Id* id) {
  return key::IndexEntryKey{ns, "db", ix.what, ix.name, &values, id}.encode().value();
}

sql::Object object_id() {
  sql::Object o;
  o.insert("a", sql::Value(1));
  o.insert("b", sql::Value(sql::Array{}));
  return o;
}

TEST(EntryRecord, ReadsTheIdAndRecordKeyOfEveryIdKind) {
  const std::vector<sql::Id> ids = {
      sql::Id(int64_t{0}),
      sql::Id(int64_t{-7}),
      sql::Id(int64_t{1} << 40),
      sql::Id(std::numeric_limits<int64_t>::min()),
      sql::Id(std::numeric_limits<int64_t>::max()),
      sql::Id::string(""),
      sql::Id::string("a b\x01é⟩"),
      sql::Id(*platform::Uuid::parse("0190c9a8-0000-7000-8000-000000000000")),
      sql::Id(sql::Array{sql::Value::strand("x"), sql::Value(1), sql::Value::null()}),
      sql::Id(object_id()),
  };
  const std::vector<sql::Array> values = {
      {sql::Value(3)},
      {sql::Value(2.5)},
      {sql::Value(std::numeric_limits<int64_t>::min())},
      {sql::Value(-0.0)},
      {sql::Value(sql::Decimal::parse_plain("1.50").value())},
      {sql::Value(true)},
      {sql::Value::null()},
      {sql::Value::strand("text\x01")},
      {sql::Value(sql::Array{sql::Value(1), sql::Value::strand("")})},
      {sql::Value::none()},
  };
  for (const std::string_view ns : {"test", "n\x01s"}) {
    for (size_t columns : {1, 2}) {
      const auto ix = index_of(columns);
      const EntryRecord names = EntryRecord::make(ns, "db", ix).value();
      for (const sql::Array& one : values) {
        sql::Array vs = one;
        if (columns == 2) vs.push_back(sql::Value::strand("second"));
        for (const sql::Id& id : ids) {
          const kvs::Key k = entry(ns, ix, vs, &id);
          auto got = names.read(k);
          ASSERT_TRUE(got) << id.to_sql();
          EXPECT_EQ(got->id.to_sql(), (sql::Thing{"t", id}).to_sql());
          EXPECT_EQ(got->key, record_key(ns, "db", sql::Thing{"t", id}).value()) << id.to_sql();
          // The same key written after what a key list already holds.
          std::string list = "held";
          ASSERT_TRUE(names.append_key(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()), list));
          EXPECT_EQ(list, "held" + got->key) << id.to_sql();
        }
      }
    }
  }
}

TEST(EntryRecord, KeysWithoutAnIdAreLeftToTheValue) {
  const auto ix = index_of(1);
  const EntryRecord names = EntryRecord::make("test", "db", ix).value();
  const sql::Array v{sql::Value(3)};
  const sql::Id id(int64_t{5});
  const kvs::Key whole = entry("test", ix, v, &id);
  // A unique index's entry, a key cut short, one with bytes after the id,
  // and an entry of an index with more columns than this one.
  kvs::Key longer = whole;
  longer.push_back(0x00);
  const sql::Array two{sql::Value(3), sql::Value(4)};
  const std::vector<kvs::Key> keys = {entry("test", ix, v, nullptr), kvs::Key(whole.begin(), whole.end() - 1),
                                      longer, kvs::Key(whole.begin(), whole.begin() + 10)};
  for (const auto& k : keys) {
    EXPECT_FALSE(names.read(k));
    std::string list = "held";
    EXPECT_FALSE(names.append_key(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()), list));
    EXPECT_EQ(list, "held");
  }
  EXPECT_FALSE(EntryRecord::make("test", "db", index_of(2)).value().read(whole));
}

// An entry of a number naming a number id, read at its fixed places: the
// key the full reader reads, or nothing where it reads none, for sound
// entries of every value and id kind and for each byte of a number entry
// changed to values that make or break it (another kind, mark or id variant).
TEST(EntryRecord, NumberEntriesAppendTheKeysTheFullReaderReads) {
  const auto ix = index_of(1);
  const EntryRecord names = EntryRecord::make("test", "db", ix).value();
  std::vector<kvs::Key> keys;
  const std::vector<sql::Value> values = {sql::Value(3),
                                          sql::Value(-1),
                                          sql::Value(std::numeric_limits<int64_t>::max()),
                                          sql::Value(2.5),
                                          sql::Value(-0.0),
                                          sql::Value(0.0),
                                          sql::Value(sql::Decimal::parse_plain("1.50").value()),
                                          sql::Value(true),
                                          sql::Value::null(),
                                          sql::Value::strand("12345678"),
                                          sql::Value::none()};
  const std::vector<sql::Id> ids = {sql::Id(int64_t{0}), sql::Id(int64_t{-7}),
                                    sql::Id(std::numeric_limits<int64_t>::min()), sql::Id::string("abcdefghijkl"),
                                    sql::Id::string("")};
  for (const sql::Value& v : values) {
    for (const sql::Id& id : ids) keys.push_back(entry("test", ix, sql::Array{v}, &id));
  }
  for (const sql::Value& v : {sql::Value(3), sql::Value(2.5)}) {
    const sql::Id id(int64_t{5});
    const kvs::Key sound = entry("test", ix, sql::Array{v}, &id);
    for (size_t at = 0; at < sound.size(); ++at) {
      for (const uint8_t x : {0x00, 0x01, 0x02, 0x03, 0x04, 0x7F, 0xFF}) {
        kvs::Key k = sound;
        k[at] = x;
        keys.push_back(k);
      }
    }
  }
  size_t told = 0;
  // Every key also appended to one growing list: the list outgrows its
  // inline room and its capacity.
  std::string list, expected_list;
  for (const kvs::Key& k : keys) {
    const std::string_view e(reinterpret_cast<const char*>(k.data()), k.size());
    std::string one = "held";
    const bool appended = names.append_key(e, one);
    const auto read = names.read(k);
    EXPECT_EQ(appended, read.has_value()) << testing::PrintToString(k);
    EXPECT_EQ(one, read ? "held" + read->key : "held") << testing::PrintToString(k);
    EXPECT_EQ(names.append_key(e, list), appended) << testing::PrintToString(k);
    if (read) {
      expected_list += read->key;
      ++told;
    }
    ASSERT_EQ(list, expected_list) << testing::PrintToString(k);
  }
  EXPECT_GT(told, values.size() * ids.size());
}

// A list's record keys made on the last key of their table are record_key's
// bytes and errors, for ids of every kind, over tables that change and come
// back, and over names the key refuses.
TEST(TableKeys, KeysAreTheRecordKeysOfEveryIdAndTable) {
  const std::vector<sql::Id> ids = {
      sql::Id(int64_t{0}),
      sql::Id(std::numeric_limits<int64_t>::min()),
      sql::Id::string(""),
      sql::Id::string("a b\x01é⟩"),
      sql::Id::string(std::string("nul\0inside", 10)),
      sql::Id(*platform::Uuid::parse("0190c9a8-0000-7000-8000-000000000000")),
      sql::Id(sql::Array{sql::Value::strand("x"), sql::Value(1), sql::Value::null()}),
      sql::Id(object_id()),
  };
  const std::vector<std::string> tables = {"t", "t", "u", "t", std::string("b\0d", 3), "t", "tt", "u"};
  const auto shown = [](const EngineResult<std::string>& k) {
    return k ? "key " + *k : "error " + k.error().debug();
  };
  for (const std::string_view ns : {std::string_view("test"), std::string_view("n\x01s"), std::string_view("n\0s", 3)}) {
    TableKeys keys(ns, "db");
    for (const std::string& tb : tables) {
      for (const sql::Id& id : ids) {
        const sql::Thing thing{tb, id};
        EXPECT_EQ(shown(keys.key(thing)), shown(record_key(ns, "db", thing))) << tb << " " << id.to_sql();
      }
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx
