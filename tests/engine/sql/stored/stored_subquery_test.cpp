/*
 * Checks how subqueries are stored, both alone and wrapped in a Value: exact bytes for a plain
 * value, acceptance of revisions 1 to 4, a nested SELECT, and refusal to write an inconsistent
 * node. Encoding and decoding are run against each other, and cut or out-of-range input has to
 * give a precise error.
 */
#include "engine/sql/stored/stored_subquery.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/field.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/subquery.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;

TEST(StoredSubquery, ValueSubqueriesAndRefusals) {
  Subquery s;
  s.value = Value(1);
  // Subquery revision 4 and index 0 for a plain value, then the Value record for 1: revision 2,
  // index 3 for a number, the number's revision 1, index 0 for an integer, and 2, because signed
  // integers are zigzag coded and 1 becomes 2.
  const B bytes{4, 0, 2, 3, 1, 0, 2};
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  EXPECT_TRUE(node_eq(decode_stored_record<Subquery>(bytes).value(), s));
  // Inside a Value the same record is embedded whole, after the Value's revision 2 and its
  // subquery index 25.
  B as_value{2, 25};
  as_value.insert(as_value.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(encode_stored_record(Value(s)).value(), as_value);
  EXPECT_TRUE(decode_stored_record<Value>(as_value)->eq(Value(s)));
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto cut = decode_stored_record<Subquery>(B(bytes.begin(), bytes.begin() + n));
    ASSERT_FALSE(cut) << "cut at " << n;
    EXPECT_EQ(cut.error(), RevisionError::eof());
  }

  const std::string de = "A deserialization error occured: ";
  EXPECT_EQ(decode_stored_record<Subquery>(B{5, 0}).error().text(), de + "Invalid revision `5` for type `Subquery`");
  EXPECT_EQ(decode_stored_record<Subquery>(B{0, 0}).error().text(), de + "Invalid revision `0` for type `Subquery`");
  // Older revisions read alike but know fewer variants: each one appended one.
  for (uint8_t revision = 1; revision <= 4; ++revision) {
    B old = bytes;
    old[0] = revision;
    EXPECT_TRUE(node_eq(decode_stored_record<Subquery>(old).value(), s)) << int(revision);
    // Revision 1 knows indexes 0 to 10 and first refuses 11; revision 4 first refuses 14.
    const auto first_unknown = static_cast<uint8_t>(10 + revision);
    EXPECT_EQ(decode_stored_record<Subquery>(B{revision, first_unknown}).error().text(),
              de + "Invalid discriminant `" + std::to_string(first_unknown) + "` for enum `Subquery` revision `" +
                  std::to_string(revision) + "`");
  }
  // A statement subquery holds the statement's own record.
  SelectStatement select;
  select.expr = Fields{{Field::all()}, false};
  select.what = {Value::table("t")};
  Subquery stmt;
  stmt.kind = Subquery::Kind::Select;
  stmt.statement = std::make_shared<const Statement>(Box<SelectStatement>(std::make_shared<const SelectStatement>(select)));
  auto stored = encode_stored_record(stmt);
  ASSERT_TRUE(stored) << stored.error().text();
  // Only the revision and the SELECT index are pinned; the statement's record after them is
  // covered by the round trip.
  EXPECT_EQ(B(stored->begin(), stored->begin() + 2), (B{4, 3}));
  auto back = decode_stored_record<Subquery>(*stored);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, stmt));
  EXPECT_EQ(encode_stored_record(*back).value(), *stored);

  // A kind that names a statement the node does not hold writes nothing.
  Subquery hollow;
  hollow.kind = Subquery::Kind::Select;
  Sink out;
  // Writing goes through Value, which has header bytes of its own. The empty sink shows that those
  // are not left behind either when the inner write fails.
  auto w = Stored<Value>::write(Value(hollow), out);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), RevisionError::Kind::Serialize);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qlr::engine::sql
