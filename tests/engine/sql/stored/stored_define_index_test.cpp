/*
 * Checks the stored bytes of index define and remove statements. The define revisions share one
 * body and differ in how many flag bytes follow it, from none in revision 1 to four in revision 5.
 * index_record joins revision, body and flags, and the tests use it for current, older and damaged
 * records. An old record written again becomes revision 5, with false for the flags it lacked.
 */
#include "engine/sql/stored/stored_define_index.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using B = std::vector<uint8_t>;

// Index i on t over a and b, UNIQUE, COMMENT 'c': everything before the flags.
const B kIndexBody{1, 1, 'i', 1, 1, 't', 1, 2, 1, 1, 4, 4, 1, 1, 'a', 1, 1, 4, 4, 1, 1, 'b', 2, 1, 1, 1, 1, 'c'};

// The number of flags must be the revision less one for a complete record; nothing here enforces
// that.
B index_record(int revision, const B& flags) {
  B out{static_cast<uint8_t>(revision)};
  out.insert(out.end(), kIndexBody.begin(), kIndexBody.end());
  out.insert(out.end(), flags.begin(), flags.end());
  return out;
}

TEST(StoredDefineIndex, CurrentBytesAndCuts) {
  DefineIndexStatement s;
  s.name = "i";
  s.what = "t";
  // Each column is its own idiom with one field part, so the stored list holds a count of 2 and
  // two separate idioms.
  s.cols.resize(2);
  s.cols[0].parts.push_back(Part::field("a"));
  s.cols[1].parts.push_back(Part::field("b"));
  s.index.kind = Index::Kind::Uniq;
  s.comment = "c";
  s.if_not_exists = true;
  s.defer = true;
  // The flags are stored as if_not_exists, overwrite, concurrently, defer. The first and last are
  // set here, so a reversed order would go unnoticed in this test; the growing prefixes below tell
  // the flags apart.
  const B bytes = index_record(5, {1, 0, 0, 1});
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  auto back = decode_stored_record<DefineIndexStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, s));
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<DefineIndexStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

TEST(StoredDefineIndex, OlderRevisionsHoldFewerFlags) {
  // All flags are 1, so a flag that decodes as false was not read. Revision 3 takes the first two
  // bytes, giving if_not_exists and overwrite but not concurrently or defer.
  const B all{1, 1, 1, 1};
  for (int revision = 1; revision <= 5; ++revision) {
    SCOPED_TRACE(revision);
    auto back = decode_stored_record<DefineIndexStatement>(index_record(revision, B(all.begin(), all.begin() + revision - 1)));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->if_not_exists, revision >= 2);
    EXPECT_EQ(back->overwrite, revision >= 3);
    EXPECT_EQ(back->concurrently, revision >= 4);
    EXPECT_EQ(back->defer, revision >= 5);
    ASSERT_EQ(back->cols.size(), 2u);
    EXPECT_EQ(back->comment, "c");
  }
  // A revision 4 record written again gains a trailing false DEFER.
  auto back = decode_stored_record<DefineIndexStatement>(index_record(4, {0, 0, 1}));
  ASSERT_TRUE(back);
  EXPECT_EQ(encode_stored_record(*back).value(), index_record(5, {0, 0, 1, 0}));
}

TEST(StoredDefineIndex, RefusedRecords) {
  B bad_comment = index_record(5, {0, 0, 0, 0});
  // Position 25 is the presence byte of the comment: the revision byte, six bytes for name and
  // table, sixteen for the columns and two for the index kind come before it.
  bad_comment[25] = 2;
  B bad_cols = index_record(5, {0, 0, 0, 0});
  // Position 7 follows the revision byte, the name and the table, and holds the revision of the
  // column list, not its count.
  bad_cols[7] = 2;
  const struct {
    B bytes;
    std::string text;
  } cases[] = {
      {{0}, "A deserialization error occured: Invalid revision `0` for type `DefineIndexStatement`"},
      {{6}, "A deserialization error occured: Invalid revision `6` for type `DefineIndexStatement`"},
      {index_record(5, {1, 0, 2, 0}), "Tried to deserialize a boolean value with an invalid byte value."},
      {bad_comment, "A deserialization error occured: Invalid option value 2"},
      {bad_cols, "A deserialization error occured: Invalid revision `2` for type `Idioms`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<DefineIndexStatement>(c.bytes), c.text);
  EXPECT_EQ(read_error<RemoveIndexStatement>({3}),
            "A deserialization error occured: Invalid revision `3` for type `RemoveIndexStatement`");
}

TEST(StoredRemoveIndex, Revisions) {
  RemoveIndexStatement s{"i", "t", true};
  const B bytes{2, 1, 1, 'i', 1, 1, 't', 1};
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  // Revision 1 stops after the table name, so if_exists falls back to false.
  auto old = decode_stored_record<RemoveIndexStatement>(B{1, 1, 1, 'i', 1, 1, 't'});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->name, "i");
  EXPECT_FALSE(old->if_exists);
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<RemoveIndexStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

}  // namespace
}  // namespace qlr::engine::sql
