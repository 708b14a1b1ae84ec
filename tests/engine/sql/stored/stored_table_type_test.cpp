/*
 * Checks the stored form of table types and of the relation record nested in them: exact bytes,
 * round trips, errors for cut or invalid input, the older relation revision, and the equality that
 * the round-trip checks depend on.
 */
#include "engine/sql/stored/stored_table_type.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/relation.h"
#include "engine/sql/stored/stored_kind.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;

// Deserialization errors are compared by their detail, without the common prefix that text() adds;
// other kinds, such as a bad boolean, have their debug form compared.
std::string why_table_type(const RevisionError& e) {
  return e.kind() == RevisionError::Kind::Deserialize ? e.detail() : e.debug();
}

// Sets the kind together with the relation data, so the tests cannot build a relation type with
// one and not the other.
TableType relation(std::optional<Kind> from, std::optional<Kind> to, bool enforced) {
  TableType t;
  t.kind = TableType::Kind::Relation;
  t.relation = Relation{std::move(from), std::move(to), enforced};
  return t;
}

using test_bytes::cat;

TEST(StoredTableType, ByteVectorsRoundTripAndCuts) {
  // The endpoint kinds are encoded by their own writer and spliced into the expected bytes, so
  // these cases pin the relation's framing and do not depend on how a record kind is laid out.
  const B person = encode_stored_record(Kind::record({"person"})).value();
  const B post = encode_stored_record(Kind::record({"post", "page"})).value();
  struct Case {
    const char* what;
    TableType t;
    B bytes;
  };
  // A relation is TableType revision 1, index 2, then Relation revision 2, the optional from and
  // to kinds, and the enforced flag. An open one is {1, 2, 2, 0, 0, 0}; each endpoint present
  // turns its 0 into a 1 followed by the kind.
  const Case cases[] = {
      {"any", TableType{}, {1, 0}},
      {"normal", TableType{TableType::Kind::Normal, {}}, {1, 1}},
      {"open relation", relation({}, {}, false), {1, 2, 2, 0, 0, 0}},
      {"in person out post|page enforced", relation(Kind::record({"person"}), Kind::record({"post", "page"}), true),
       cat({{1, 2, 2, 1}, person, {1}, post, {1}})},
      {"out only", relation({}, Kind::record({"person"}), false), cat({{1, 2, 2, 0, 1}, person, {0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode_stored_record(c.t).value(), c.bytes);
    auto back = decode_stored_record<TableType>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(*back == c.t);
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      auto r = decode_stored_record<TableType>(B(c.bytes.begin(), c.bytes.begin() + n));
      ASSERT_FALSE(r) << "cut at " << n;
      EXPECT_EQ(r.error().kind(), RevisionError::Kind::Io) << "cut at " << n;
    }
  }
}

TEST(StoredTableType, RevisionOneRelationIsNotEnforced) {
  auto back = decode_stored_record<Relation>(B{1, 0, 0});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->enforced);
  EXPECT_FALSE(back->from);
  // Rewriting upgrades the record to revision 2, which grows it from three bytes to four by adding
  // the flag.
  EXPECT_EQ(encode_stored_record(*back).value(), (B{2, 0, 0, 0}));

  // An enforced-looking trailing byte belongs to whatever follows a
  // revision-1 record, not to the relation.
  const B longer{1, 0, 0, 1};
  Source in(longer);
  // Reads through a Source, so that the number of bytes left over can be checked afterwards.
  ASSERT_TRUE(Stored<Relation>::read(in));
  EXPECT_EQ(in.remaining(), 1u);
}

TEST(StoredTableType, Refusals) {
  struct Case {
    B bytes;
    const char* text;
  };
  // The last three rows corrupt one field each of an open relation: the enforced flag, the from
  // tag and the to tag. The flag and the tags fail with different errors because they are read as
  // different types.
  const Case cases[] = {
      {{1, 3}, "Invalid discriminant `3` for enum `TableType` revision `1`"},
      {{2, 0}, "Invalid revision `2` for type `TableType`"},
      {{0, 0}, "Invalid revision `0` for type `TableType`"},
      {{1, 2, 3, 0, 0, 0}, "Invalid revision `3` for type `Relation`"},
      {{1, 2, 2, 0, 0, 2}, "InvalidBoolValue(2)"},
      {{1, 2, 2, 2, 0, 0}, "Invalid option value 2"},
      {{1, 2, 2, 0, 5, 0}, "Invalid option value 5"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<TableType>(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(why_table_type(r.error()), c.text);
  }
}

TEST(StoredTableType, Equality) {
  // Each comparison that must be false differs in one respect only: the kind, the enforced flag,
  // or the presence of from. An equality that ignored one of them would let the round-trip test
  // pass on lost data.
  const TableType any{}, normal{TableType::Kind::Normal, {}};
  EXPECT_TRUE(any == TableType{});
  EXPECT_FALSE(any == normal);
  EXPECT_FALSE(relation({}, {}, true) == relation({}, {}, false));
  EXPECT_FALSE(relation(Kind::record({"a"}), {}, false) == relation({}, {}, false));
  EXPECT_TRUE(relation(Kind::record({"a"}), {}, false) == relation(Kind::record({"a"}), {}, false));
}

}  // namespace
}  // namespace qlr::engine::sql
