/*
 * Checks the stored bytes of function define and remove statements. As the fields were added over
 * five revisions, the define record is a table of pieces with revision ranges, from which
 * assemble_function builds a record of a chosen revision. That table and rich_function describe
 * the same function and are compared in both directions. Older records must take defaults for
 * missing fields and come out as revision 5 when written again; cut or damaged ones must give
 * exact errors.
 */
#include "engine/sql/stored/stored_define_function.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_kind.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using B = std::vector<uint8_t>;
// The revision byte of the nested Kind records follows that type's writer.
constexpr uint8_t kFunctionKindRev = Stored<Kind>::current_revision;

// from and to are both inclusive revisions.
struct FunctionPiece {
  int from, to;
  B bytes;
};

// Joins the matching pieces in table order behind the revision byte, so the table has to follow
// the stored order.
B assemble_function(int revision, const std::vector<FunctionPiece>& pieces) {
  B out{static_cast<uint8_t>(revision)};
  for (const FunctionPiece& p : pieces)
    if (p.from <= revision && revision <= p.to) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

DefineFunctionStatement rich_function() {
  DefineFunctionStatement s;
  s.name = "f";
  // The order of the arguments matters: they are stored as a list, x before y.
  s.args = {{"x", Kind(Kind::Tag::Int)}, {"y", Kind(Kind::Tag::String)}};
  s.block.entries.emplace_back(Value(5));
  s.comment = "c";
  s.permissions = Permission::specific(Value(true));
  s.if_not_exists = true;
  s.returns = Kind(Kind::Tag::Int);
  s.auth_limit = AuthLimit{Level::database("n", "d"), AuthLimit::Role::Editor};
  return s;
}

// fn::f($x: int, $y: string) -> int { 5 } COMMENT 'c' PERMISSIONS WHERE true.
const std::vector<FunctionPiece> kRichFunctionPieces{
    {1, 5, {1, 1, 'f'}},
    {1, 5, {2, 1, 1, 'x', kFunctionKindRev, 8, 1, 1, 'y', kFunctionKindRev, 12}},
    {1, 5, {1, 1, 4, 0, 2, 3, 1, 0, 0x0A}},  // block { 5 }
    {1, 5, {1, 1, 1, 'c'}},
    {1, 5, {1, 2, 2, 2, 1}},
    {2, 5, {1}},        // if_not_exists
    {3, 5, {0}},        // overwrite
    {4, 5, {1, kFunctionKindRev, 8}},  // returns int
    {5, 5, {1, 1, 3, 1, 'n', 1, 'd', 1, 1, 1}},
};

TEST(StoredDefineFunction, CurrentBytesAndCuts) {
  const B bytes = assemble_function(5, kRichFunctionPieces);
  // ASSERT stops the test at a layout mismatch, since the round trip and the cuts below rely on
  // these bytes being right.
  ASSERT_EQ(encode_stored_record(rich_function()).value(), bytes);
  auto back = decode_stored_record<DefineFunctionStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, rich_function()));
  // Cuts include an argument count larger than the arguments that follow.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<DefineFunctionStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

TEST(StoredDefineFunction, OlderRevisionsReadAsCurrent) {
  for (int revision = 1; revision <= 4; ++revision) {
    SCOPED_TRACE(revision);
    auto back = decode_stored_record<DefineFunctionStatement>(assemble_function(revision, kRichFunctionPieces));
    ASSERT_TRUE(back) << back.error().text();
    // overwrite needs no line here: it is stored as 0 from revision 3 on and defaults to false
    // before that, so the expected value is the same throughout.
    DefineFunctionStatement want = rich_function();
    want.if_not_exists = revision >= 2;
    // Revision 4 added the return kind. Before it the option is absent.
    if (revision < 4) want.returns.reset();
    want.auth_limit = AuthLimit{Level::root(), AuthLimit::Role::Owner};
    EXPECT_TRUE(node_eq(*back, want));
    const B again = encode_stored_record(*back).value();
    EXPECT_EQ(again[0], 5);
    // The old records hold no auth limit, so the default of Owner on root must now be written out
    // as the closing six bytes.
    EXPECT_EQ(B(again.end() - 6, again.end()), (B{1, 1, 1, 1, 1, 2}));
  }
}

TEST(StoredDefineFunction, RefusedRecords) {
  B bad_returns = assemble_function(5, kRichFunctionPieces);
  // Position 35 is the presence byte of the return kind and 34 the overwrite flag. Before them lie
  // 1 byte of revision, 3 of name, 11 of arguments, 9 of block, 4 of comment, 5 of permissions and
  // 1 for if_not_exists, 34 in all.
  bad_returns[35] = 2;
  B bad_flag = assemble_function(5, kRichFunctionPieces);
  bad_flag[34] = 2;
  const struct {
    B bytes;
    std::string text;
  } cases[] = {
      {{0}, "A deserialization error occured: Invalid revision `0` for type `DefineFunctionStatement`"},
      {{6}, "A deserialization error occured: Invalid revision `6` for type `DefineFunctionStatement`"},
      {bad_returns, "A deserialization error occured: Invalid option value 2"},
      {bad_flag, "Tried to deserialize a boolean value with an invalid byte value."},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<DefineFunctionStatement>(c.bytes), c.text);
}

TEST(StoredRemoveFunction, Revisions) {
  const B bytes{2, 1, 1, 'f', 1};
  EXPECT_EQ(encode_stored_record(RemoveFunctionStatement{"f", true}).value(), bytes);
  // Without the final flag byte the record is a complete revision 1.
  auto old = decode_stored_record<RemoveFunctionStatement>(B{1, 1, 1, 'f'});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->name, "f");
  EXPECT_FALSE(old->if_exists);
  EXPECT_EQ(read_error<RemoveFunctionStatement>({3}),
            "A deserialization error occured: Invalid revision `3` for type `RemoveFunctionStatement`");
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<RemoveFunctionStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

}  // namespace
}  // namespace qlr::engine::sql
