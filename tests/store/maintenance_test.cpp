/*
 * Checks the store's housekeeping reads: directory sizes, counters, record ids, paged table walks
 * and disk measurements. The first tests work on plain folders and JSON values, the later ones on
 * a real store. A walk takes a page, reads the id of its last row with read_record_id and passes
 * it back as the cursor, until a page comes back empty. Some stored totals are written by hand, to
 * show that counters() reports them as they stand and refuses values that cannot be counts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/maintenance.h"
#include "tests/store/journal_fixture.h"
#include "tests/support/temp_dir.h"

namespace qlr::store::test {
namespace {

// The stream closes on return, so the file has its full size before the caller measures it.
void write_file(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

TEST(DirectorySize, SumsFilesWithoutFollowingLinks) {
  qlr::test::TempDir dir;
  auto empty = directory_size(dir.path());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, 0u);

  std::filesystem::create_directories(dir / "a" / "b");
  write_file(dir / "top", 10);
  write_file(dir / "a" / "b" / "deep", 5);
  qlr::test::TempDir outside;
  write_file(outside / "big", 100000);
  std::filesystem::create_symlink(outside / "big", dir / "link");
  std::filesystem::create_directory_symlink(outside.path(), dir / "dirlink");
  // A link counts as the length of the target path it stores. Following the links would add the
  // 100000 bytes outside; without that the total is 10 + 5 plus the two path lengths, and
  // directories add nothing of their own.
  const std::uint64_t links = (outside / "big").native().size() + outside.path().native().size();
  auto total = directory_size(dir.path());
  ASSERT_TRUE(total) << total.error();
  EXPECT_EQ(*total, 15u + links);

  auto missing = directory_size(dir / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("No such file or directory"), std::string::npos) << missing.error();
}

// An absent or null field reads as 0, and so does a row that is not an object; a present value of
// the wrong kind is an error, so damage is not mistaken for zero.
TEST(CounterReads, AcceptOnlyNonNegativeIntegers) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {R"({})", 0},
      {R"({"relations":null})", 0},
      {R"({"relations":7})", 7},
      {R"({"relations":18446744073709551615})", 18446744073709551615ull},
      {R"({"relations":-1})", std::nullopt},
      {R"({"relations":2.5})", std::nullopt},
      {R"({"relations":"3"})", std::nullopt},
      {R"({"relations":true})", std::nullopt},
      {R"({"relations":[1]})", std::nullopt},
      {R"({"relations":{}})", std::nullopt},
      {R"([1,2])", 0},
      {R"(null)", 0},
  };
  for (const auto& [text, expected] : cases) {
    auto row = json::parse(text);
    ASSERT_TRUE(row) << text;
    // Both readers must agree on each case, down to the error text, which names the field.
    for (auto read : {read_counter(*row, "relations"), counter_value(*row, "relations")}) {
      if (expected) {
        EXPECT_EQ(read, ports::Result<std::uint64_t>(*expected)) << text;
      } else {
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().to_string(), "magasin : compteur relations illisible") << text;
      }
    }
  }
}

TEST(RecordIds, ReadBackWhatTheEngineWrites) {
  // No row is a valid answer without an id, while a row that lacks a text id is an error.
  auto none = read_record_id(nullptr);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({})", "magasin : identité native absente"},
      {R"({"id":null})", "magasin : identité native absente"},
      {R"({"id":3})", "magasin : identité native absente"},
      {R"({"id":"no id here"})", "magasin : identité native invalide"},
  };
  for (const auto& [text, error] : refused) {
    auto row = *json::parse(text);
    auto read = read_record_id(&row);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().to_string(), error) << text;
  }
  EXPECT_EQ(optional_row({}), ports::Result<std::optional<json::Value>>(std::nullopt));
  // With several rows the last one wins.
  EXPECT_EQ(optional_row({json::Value(1), json::Value(2)}), ports::Result<std::optional<json::Value>>(json::Value(2)));
}

TEST_F(JournalStoreTest, CountsAndPagesWalkTablesInIdOrder) {
  EXPECT_EQ(count_rows(store(), "qn_snapshots", "true", std::nullopt), ports::Result<std::uint64_t>(0));
  // A text key with a colon comes back as the engine writes it and parses again.
  add(node_stream_of('A'), 1);
  auto heads = maintenance_page(store(), "qn_heads", std::nullopt);
  ASSERT_TRUE(heads) << heads.error();
  ASSERT_EQ(heads->size(), 1u);
  auto head_id = read_record_id(&heads->front());
  ASSERT_TRUE(head_id && *head_id);
  EXPECT_EQ((*head_id)->tb, "qn_heads");
  EXPECT_EQ((*head_id)->id.to_raw(), node_stream_of('A').key());
  EXPECT_EQ(maintenance_page(store(), "qn_snapshots", std::nullopt)->size(), 0u);
  // Position repeats the id, so a row can be recognised by its counter. 130 rows are two more than
  // a page of 128 holds.
  must("FOR $i IN $ids { CREATE type::thing('qn_checkpoints', $i) CONTENT { position: $i }; };",
       [] {
         json::Array ids;
         for (int i = 1; i <= 130; ++i) ids.emplace_back(i);
         return bind_list({{"ids", *bind_value(json::Value(std::move(ids)))}});
       }());
  EXPECT_EQ(count_rows(store(), "qn_checkpoints", "position > $at", bind_list({{"at", *int_value(100)}})),
            ports::Result<std::uint64_t>(30));
  EXPECT_EQ(count_rows(store(), "qn_checkpoints", "position > $at", bind_list({{"at", *int_value(500)}})),
            ports::Result<std::uint64_t>(0));

  auto first = maintenance_page(store(), "qn_checkpoints", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 128u);
  EXPECT_EQ(read_counter(first->front(), "position"), ports::Result<std::uint64_t>(1));
  // The cursor row is left out of the next page, so after 128 come 129 and 130. Ids are ordered as
  // numbers: as texts, 99 would be last.
  auto cursor = read_record_id(&first->back());
  ASSERT_TRUE(cursor && *cursor);
  auto second = maintenance_page(store(), "qn_checkpoints", *cursor);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ(read_counter(second->back(), "position"), ports::Result<std::uint64_t>(130));
  // A cursor on the last row gives an empty page, not an error, which is how a walk knows it is
  // done.
  auto end = maintenance_page(store(), "qn_checkpoints", *read_record_id(&second->back()));
  ASSERT_TRUE(end) << end.error();
  EXPECT_TRUE(end->empty());
}

TEST_F(JournalStoreTest, CountersReadTheRunningTotals) {
  auto fresh = store().counters();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->nodes + fresh->relations + fresh->works + fresh->embeddings + fresh->snapshots, 0u);
  EXPECT_EQ(fresh->events, (std::array<std::uint64_t, ports::kEventClassCount>{}));
  ASSERT_TRUE(fresh->bytes_on_disk);
  EXPECT_GT(*fresh->bytes_on_disk, 0u);
  EXPECT_EQ(fresh->blobs, 0u);

  add(node_stream_of('A'), 3, model::EventClass::matter);
  add(node_stream_of('A'), 1, model::EventClass::telemetry, "node.touched");
  // The store holds a single stream of node events, so a count of 4 can only come from this row;
  // the fields it lacks read as 0.
  must("UPSERT qn_meta:counts CONTENT { nodes: 4 };");
  must("CREATE qn_snapshots:one CONTENT { through: 1 };");
  auto counted = store().counters();
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->nodes, 4u);
  EXPECT_EQ(counted->relations, 0u);
  EXPECT_EQ(counted->works, 0u);
  EXPECT_EQ(counted->events[static_cast<std::size_t>(model::EventClass::matter)], 3u);
  EXPECT_EQ(counted->events[static_cast<std::size_t>(model::EventClass::telemetry)], 1u);
  EXPECT_EQ(counted->snapshots, 1u);

  // Rows written by one case stay for the next, so a bad event count has to be reported ahead of
  // the works value left at -1. In the last case two counts of 9223372036854775807 add up to
  // 18446744073709551614, which still fits an unsigned 64-bit total; the third pushes it over.
  const std::pair<std::string_view, std::string_view> broken[] = {
      {"UPSERT qn_meta:counts CONTENT { works: -1 };", "magasin : compteur works illisible"},
      {"UPSERT qn_event_counts:matter CONTENT { count: 2.5 };", "magasin : compteur count illisible"},
      {"UPSERT qn_event_counts:matter CONTENT { count: 9223372036854775807 }; "
       "UPSERT qn_event_counts:telemetry CONTENT { count: 9223372036854775807 }; "
       "UPSERT qn_event_counts:execution CONTENT { count: 9223372036854775807 };",
       "magasin : total des événements hors borne"},
  };
  for (const auto& [statement, error] : broken) {
    must(statement);
    auto read = store().counters();
    ASSERT_FALSE(read) << statement;
    EXPECT_EQ(read.error().to_string(), error);
  }
}

TEST_F(JournalStoreTest, DiskSizeMeasuresTwiceWithoutChange) {
  auto measured = store().disk_size();
  ASSERT_TRUE(measured) << measured.error();
  // Two absent sizes would compare equal as well, so both must be present first.
  ASSERT_TRUE(measured->bytes_before && measured->bytes_after);
  EXPECT_GT(*measured->bytes_before, 0u);
  EXPECT_EQ(measured->bytes_before, measured->bytes_after);
}

}  // namespace
}  // namespace qlr::store::test
