// The store's parsed texts: one parse per text, the query entry's own
// failure for a text that does not parse, and a bounded table.
#include <gtest/gtest.h>

#include "engine/exe/query.h"
#include "engine/sql/statements/query.h"
#include "store/parsed_texts.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {
namespace {

// The text stays the same while $step changes, so the parse can be shared but the bindings cannot.
// The counter starts from nothing and adds 1, 2 and 3, giving 1, 3 and 6, which is step * (step +
// 1) / 2.
TEST_F(OpenStoreTest, ARepeatedTextIsParsedOnceAndRunsAnewEachTime) {
  ParsedTexts& parsed = store().shared().parsed;
  constexpr std::string_view kText = "UPSERT qn_meta:probe SET n = (n ?? 0) + $step; SELECT VALUE n FROM ONLY qn_meta:probe;";
  // Compared with a starting size and not with 0, as the table belongs to the store and may
  // already hold texts.
  const std::size_t before = parsed.size();
  for (int step = 1; step <= 3; ++step) {
    EXPECT_EQ(last_json(store(), kText, bind_list({{"step", engine::sql::Value(static_cast<long long>(step))}})),
              std::to_string(step * (step + 1) / 2));
  }
  EXPECT_EQ(parsed.size(), before + 1);
}

TEST_F(OpenStoreTest, ATextThatDoesNotParseFailsAsTheQueryEntryDoesAndIsNotKept) {
  ParsedTexts& parsed = store().shared().parsed;
  constexpr std::string_view kBroken = "SELECT * FROM ;";
  const std::size_t before = parsed.size();
  // Goes straight to the engine, without the table, to obtain the message that the table must
  // repeat.
  auto direct = engine::exe::execute(store().shared().datastore, kBroken, store().shared().session, std::nullopt);
  ASSERT_FALSE(direct);
  // The second attempt shows that the first failure left nothing behind that changes the answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = parsed.get(store().shared().datastore, kBroken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), direct.error().message());
  }
  EXPECT_EQ(parsed.size(), before);
}

TEST_F(OpenStoreTest, TheTableStartsAgainRatherThanGrowWithoutBound) {
  ParsedTexts& parsed = store().shared().parsed;
  // The loop runs to kMaxTexts inclusive, one distinct text more than the table may hold, and
  // checks the size after each.
  for (std::size_t i = 0; i <= ParsedTexts::kMaxTexts; ++i) {
    auto query = parsed.get(store().shared().datastore, "RETURN " + std::to_string(i) + ";");
    ASSERT_TRUE(query) << query.error().message();
    ASSERT_EQ(query->statements.size(), 1u);
    ASSERT_LE(parsed.size(), ParsedTexts::kMaxTexts);
  }
  // Kept texts still answer.
  EXPECT_EQ(last_json(store(), "RETURN 7;"), "7");
}

}  // namespace
}  // namespace qlr::store::test
