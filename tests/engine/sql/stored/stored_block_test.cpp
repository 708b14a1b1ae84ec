/*
 * Pins the stored bytes of a block and its entries, then checks that the reader and the writer
 * agree on them. A table pairs hand-written bytes with the block they stand for, and each row is
 * encoded, decoded, cut short, and nested in a value and in a future. A second table feeds the
 * reader malformed records and compares the full error text. The expected arrays are the fixed
 * side of the comparison, so a change in the writer shows up here as a mismatch.
 */
#include "engine/sql/stored/stored_block.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/block.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using EntryKind = Entry::Kind;

using test_bytes::cat;

// The record of Value(1): value revision 2, variant index 3, then the number's own bytes, whose
// last is the zigzag form of 1, which is 2.
const B kOne{2, 3, 1, 0, 2};

template <class S>
Entry statement_entry(EntryKind kind, S s) {
  // The statement is moved into its own shared box before it is wrapped, so the entry shares
  // ownership and the argument is not copied.
  return Entry(kind, std::make_shared<const Statement>(Box<S>(std::make_shared<S>(std::move(s)))));
}

TEST(StoredBlock, ByteVectorsAndRoundTrips) {
  struct Case {
    const char* what;
    Block block;
    B bytes;
  };
  // Each entry starts with its own revision and index. In the last row 1, 2 is the block revision
  // and the entry count, 4, 12, 1 opens a throw with its statement revision, and 4, 0 opens a
  // plain value.
  const Case cases[] = {
      {"empty", Block{}, {1, 0}},
      {"value", Block{{Entry(Value(1))}}, cat({{1, 1, 4, 0}, kOne})},
      {"break", Block{{statement_entry(EntryKind::Break, BreakStatement{})}}, {1, 1, 4, 13, 1}},
      {"continue", Block{{statement_entry(EntryKind::Continue, ContinueStatement{})}}, {1, 1, 4, 14, 1}},
      {"throw then value",
       Block{{statement_entry(EntryKind::Throw, ThrowStatement{Value(1)}), Entry(Value(1))}},
       cat({{1, 2, 4, 12, 1}, kOne, {4, 0}, kOne})},
  };
  for (const auto& c : cases) {
    auto bytes = encode_stored_record(c.block);
    ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().text();
    EXPECT_EQ(*bytes, c.bytes) << c.what;
    auto back = decode_stored_record<Block>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_TRUE(node_eq(*back, c.block)) << c.what;
    // Tries each strict prefix, starting with no bytes. A cut must report end of input and never
    // give a shorter block.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      auto cut = decode_stored_record<Block>(B(c.bytes.begin(), c.bytes.begin() + n));
      ASSERT_FALSE(cut) << c.what << " cut at " << n;
      EXPECT_EQ(cut.error(), RevisionError::eof()) << c.what << " cut at " << n;
    }
    // As a value (index 19) and inside a future (index 22).
    EXPECT_EQ(encode_stored_record(Value(c.block)).value(), cat({{2, 19}, c.bytes})) << c.what;
    EXPECT_EQ(encode_stored_record(Value(Future{c.block})).value(), cat({{2, 22, 1}, c.bytes})) << c.what;
    EXPECT_TRUE(decode_stored_record<Value>(cat({{2, 22, 1}, c.bytes}))->eq(Value(Future{c.block}))) << c.what;
  }
  // A statement entry holds the statement's own record.
  const Block output{{statement_entry(EntryKind::Output, OutputStatement{Value(1), std::nullopt})}};
  auto stored = encode_stored_record(output);
  ASSERT_TRUE(stored) << stored.error().text();
  // Only the opening is compared byte by byte: block revision 1, one entry, entry revision 4,
  // index 9. The rest is covered by the read back below.
  EXPECT_EQ(B(stored->begin(), stored->begin() + 4), (B{1, 1, 4, 9}));
  auto read = decode_stored_record<Block>(*stored);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(node_eq(*read, output));

  // Older entry revisions read with the same payloads.
  auto old = decode_stored_record<Entry>(cat({{1, 0}, kOne}));
  ASSERT_TRUE(old);
  EXPECT_TRUE(node_eq(*old, Entry(Value(1))));
}

TEST(StoredBlock, ReadErrors) {
  const std::string de = "A deserialization error occured: ";
  struct Case {
    const char* what;
    B bytes;
    std::string text;
  };
  // The refused index moves up with the revision: 16 in revision 1, 17 in 2, 18 in 3 and 19 in 4.
  // An index is therefore checked against the revision of its own entry.
  const Case cases[] = {
      {"block revision 2", {2, 0}, de + "Invalid revision `2` for type `Block`"},
      {"entry revision 0", {1, 1, 0, 13, 1}, de + "Invalid revision `0` for type `Entry`"},
      {"entry revision 5", {1, 1, 5, 13, 1}, de + "Invalid revision `5` for type `Entry`"},
      {"rebuild in revision 1", {1, 1, 1, 16, 0, 0}, de + "Invalid discriminant `16` for enum `Entry` revision `1`"},
      {"upsert in revision 2", {1, 1, 2, 17, 0, 0}, de + "Invalid discriminant `17` for enum `Entry` revision `2`"},
      {"alter in revision 3", {1, 1, 3, 18, 0, 0}, de + "Invalid discriminant `18` for enum `Entry` revision `3`"},
      {"index 19", {1, 1, 4, 19, 0, 0}, de + "Invalid discriminant `19` for enum `Entry` revision `4`"},
      {"break revision 2", {1, 1, 4, 13, 2}, de + "Invalid revision `2` for type `BreakStatement`"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<Block>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
  // An entry whose kind names a statement it does not hold writes nothing.
  Sink out{9};
  // The sink already holds a 9, which shows that a refused write leaves earlier bytes alone and
  // does not leave a stray revision or index behind.
  EXPECT_FALSE(Stored<Entry>::write(Entry(EntryKind::Select, nullptr), out));
  EXPECT_EQ(out, B{9});
  EXPECT_FALSE(Stored<Entry>::write(Entry(EntryKind::Throw, nullptr), out));
  EXPECT_EQ(out, B{9});
}

}  // namespace
}  // namespace qlr::engine::sql
