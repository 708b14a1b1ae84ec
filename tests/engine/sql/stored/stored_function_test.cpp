/*
 * Pins the stored bytes of reference lists and table name lists, and the refusal of an unknown
 * future revision. References are checked both as a bare record and wrapped in a value, where the
 * same bytes follow a two-byte value header.
 */
#include "engine/sql/stored/stored_function.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/syntax_nodes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using test_bytes::cat;

const B kFunctionIdiomA{1, 1, 4, 4, 1, 1, 'a'};

Idiom idiom_a() {
  Idiom i;
  i.parts.push_back(Part::field("a"));
  return i;
}

// Takes the reader as a callable, so it works for anything that reads from a Source. Each proper
// prefix, the empty one included, has to end in an end-of-input error.
void expect_cuts_fail(const B& bytes, auto read) {
  for (size_t n = 0; n < bytes.size(); ++n) {
    const B cut(bytes.begin(), bytes.begin() + n);
    Source in(cut);
    auto r = read(in);
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_EQ(r.error(), RevisionError::eof()) << "cut at " << n;
  }
}

TEST(StoredFunction, Refs) {
  Refs refs;
  refs.entries.emplace_back(std::nullopt, std::nullopt);
  refs.entries.emplace_back("t", idiom_a());
  // Revision 1 and two entries. The first is 0, 0: neither table nor path. The second is 1
  // (present), a table name with revision 1 and length 1, then 1 (present) and the path.
  const B refs_bytes = cat({{1, 2, 0, 0, 1, 1, 1, 't', 1}, kFunctionIdiomA});
  EXPECT_EQ(encode_stored_record(refs).value(), refs_bytes);
  EXPECT_EQ(encode_stored_record(Value(refs)).value(), cat({{2, 30}, refs_bytes}));
  EXPECT_TRUE(decode_stored_record<Value>(cat({{2, 30}, refs_bytes}))->eq(Value(refs)));
  expect_cuts_fail(refs_bytes, [](Source& in) { return Stored<Refs>::read(in); });
  EXPECT_EQ(decode_stored_record<Refs>(B{1, 1, 2, 0}).error().text(),
            "A deserialization error occured: Invalid option value 2");
}

TEST(StoredFunction, TablesAndFutures) {
  Sink out;
  write_tables({"person", "post"}, out);
  // List revision 1 and two names, each with its own revision 1 before the length (6 and 4).
  const B tables{1, 2, 1, 6, 'p', 'e', 'r', 's', 'o', 'n', 1, 4, 'p', 'o', 's', 't'};
  EXPECT_EQ(out, tables);
  Source in(tables);
  EXPECT_EQ(read_tables(in).value(), (std::vector<std::string>{"person", "post"}));

  EXPECT_EQ(decode_stored_record<Future>(B{2, 1, 0}).error().text(),
            "A deserialization error occured: Invalid revision `2` for type `Future`");

}

}  // namespace
}  // namespace qlr::engine::sql
