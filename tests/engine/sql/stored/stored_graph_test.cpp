/*
 * Checks how graph steps and edges are stored in the current revision and how older revisions are
 * brought up to it. Graph steps are tested bare, with their optional clauses filled in, and as a
 * part inside an idiom; edges are tested alone and inside a value. Old records are written out by
 * hand, since encoding produces only the newest form. The nested pieces (idioms, values, table
 * lists) carry their own revision bytes, which is why the vectors are joined from shared
 * constants.
 */
#include "engine/sql/stored/stored_graph.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using test_bytes::cat;

// The value 1: value revision 2, index 3, number revision 1, integer tag 0, zigzag 2.
const B kOneGraph{2, 3, 1, 0, 2};
const B kGraphIdiomA{1, 1, 4, 4, 1, 1, 'a'};
// The table list of older graph and edge revisions: list revision 1, two entries, each with table
// revision 1, length 1 and a letter. Current records hold graph subjects instead, which add a
// subject revision and tag before each table.
const B kTablesAB{1, 2, 1, 1, 'a', 1, 1, 'b'};

Idiom graph_idiom_a() {
  Idiom i;
  i.parts.push_back(Part::field("a"));
  return i;
}

std::string read_text(const B& bytes) {
  auto r = decode_stored_record<Graph>(bytes);
  return r ? "ok" : r.error().text();
}

TEST(StoredGraph, CurrentRevisionRoundTrips) {
  Graph bare;
  // Revision 4, then direction (revision 1, tag 1), 0 for no projection, an empty subject list
  // (revision 1, count 0) and seven absent options: cond, split, group, order, limit, start,
  // alias.
  const B bare_bytes{4, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(encode_stored_record(bare).value(), bare_bytes);

  IdRange range;
  range.beg_kind = BoundKind::Included;
  range.beg = Id(1);
  Graph full;
  full.dir = Dir::Both;
  full.expr = Fields{{Field::all()}, false};
  full.what = {GraphSubject::of_table("a"), GraphSubject::of_range("b", range)};
  full.cond = Value(true);
  full.split = std::vector<Idiom>{graph_idiom_a()};
  full.group = std::vector<Idiom>{graph_idiom_a()};
  full.order = Ordering{Ordering::Kind::Random, {}};
  full.limit = Value(1);
  full.start = Value(1);
  full.alias = graph_idiom_a();
  // First row: graph revision 4, direction tag 2 (both), a present projection holding the one
  // field *. Second row: two subjects, table a under tag 0 and b with a range under tag 1. The
  // range is revision 1, start tag 1 (included) with id 1 as 2, 0, 2, and end tag 0 (unbounded).
  // The rows after that are the optional clauses in the order the members are set above, each
  // opened by a 1 for present.
  const B full_bytes = cat({{4, 1, 2, 1, 1, 1, 1, 0, 0},
                            {1, 2, 1, 0, 1, 1, 'a', 1, 1, 1, 1, 'b', 1, 1, 2, 0, 2, 0},
                            {1, 1, 2, 2, 1},
                            {1, 1, 1, 1}, kGraphIdiomA,
                            {1, 1, 1, 1}, kGraphIdiomA,
                            {1, 1, 0},
                            {1, 1}, kOneGraph,
                            {1, 1}, kOneGraph,
                            {1}, kGraphIdiomA});
  for (const auto& [g, bytes] : {std::pair{bare, bare_bytes}, std::pair{full, full_bytes}}) {
    auto written = encode_stored_record(g);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, bytes);
    auto back = decode_stored_record<Graph>(bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(node_eq(*back, g));
    for (size_t n = 0; n < bytes.size(); ++n) {
      auto cut = decode_stored_record<Graph>(B(bytes.begin(), bytes.begin() + n));
      ASSERT_FALSE(cut) << "cut at " << n;
      // Inside a range bound the end of input arrives wrapped, as every
      // bound's failure does.
      if (cut.error() != RevisionError::eof()) {
        // Only these two errors are accepted, so a cut that led to a bad tag or revision message
        // would fail the test.
        EXPECT_EQ(cut.error(), RevisionError::deserialize(RevisionError::eof().debug())) << "cut at " << n;
      }
    }
  }

  // Inside an idiom, as the part Graph (index 7).
  Idiom path;
  // A graph step inside an idiom is the plain graph record behind the part header, so the same
  // bytes can be reused: idiom revision 1, one part, part revision 4, index 7.
  path.parts.push_back(Part::graph_step(full));
  auto stored = encode_stored_record(path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, cat({{1, 1, 4, 7}, full_bytes}));
  auto back = decode_stored_record<Idiom>(*stored);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, path));
}

TEST(StoredGraph, OlderRevisionsComeUpToDate) {
  // Revision 1: a projection that is dropped, a table list, an old ORDER BY.
  auto old_order = [](uint8_t second_random) {
    // Two old entries, each an idiom and four flags: random, collate, numeric, direction. The
    // first has only direction set, the second only collate, plus random when asked for.
    return cat({{1, 2, 1}, kGraphIdiomA, {0, 0, 0, 1}, {1}, kGraphIdiomA, {second_random, 1, 0, 0}});
  };
  // In the old form random was a flag on a single entry. One such entry, even the second, turns
  // the whole clause into a Random ordering; with none set, both entries survive as a list.
  for (uint8_t random : {0, 1}) {
    auto g = decode_stored_record<Graph>(
        cat({{1, 1, 0, 1, 1, 1, 0, 0}, kTablesAB, {0, 0, 0, 1}, old_order(random), {0, 0, 0}}));
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_FALSE(g->expr.has_value());
    ASSERT_EQ(g->what.size(), 2u);
    EXPECT_TRUE(node_eq(g->what[1], GraphSubject::of_table("b")));
    ASSERT_TRUE(g->order.has_value());
    if (random) {
      EXPECT_EQ(g->order->kind, Ordering::Kind::Random);
    } else {
      ASSERT_EQ(g->order->kind, Ordering::Kind::Order);
      ASSERT_EQ(g->order->list.size(), 2u);
      EXPECT_TRUE(g->order->list[1].collate);
      EXPECT_FALSE(g->order->list[1].direction);
    }
    // Written again it is a revision 4 record that reads back the same.
    auto again = encode_stored_record(*g).value();
    // Decoding keeps no trace of the source revision, so an upgraded record is stored in the
    // current form from then on.
    EXPECT_EQ(again.front(), 4);
    EXPECT_TRUE(node_eq(decode_stored_record<Graph>(again).value(), *g));
  }
  // Revision 1 without ordering; revision 2 keeps its Ordering; revision 3
  // holds an optional projection and an empty table list.
  auto none = decode_stored_record<Graph>(cat({{1, 1, 0, 1, 0, 0}, {1, 0}, {0, 0, 0, 0, 0, 0, 0}}));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->order.has_value());
  EXPECT_TRUE(none->what.empty());
  // The bytes 1, 1, 0 after the three absent clauses are a present ordering, its revision 1 and
  // tag 0 for random.
  auto two = decode_stored_record<Graph>(cat({{2, 1, 0, 1, 0, 0}, {1, 0}, {0, 0, 0, 1, 1, 0, 0, 0, 0}}));
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(two->order->kind, Ordering::Kind::Random);
  // Unlike revisions 1 and 2, where the projection follows the direction directly, a 1 for present
  // comes first here.
  auto three = decode_stored_record<Graph>(cat({{3, 1, 1, 1, 1, 1, 1, 0, 0}, kTablesAB, {0, 0, 0, 0, 0, 0, 0}}));
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_TRUE(three->expr.has_value());
  EXPECT_EQ(three->what.size(), 2u);
}

TEST(StoredGraph, Edges) {
  Edges e;
  e.dir = Dir::In;
  e.from = Thing{"p", Id(1)};
  e.what = {GraphSubject::of_table("a")};
  // Edges revision 2, direction tag 0 (in), a record id with revision 1, table p and id 1 (2, 0,
  // 2), then one subject for table a.
  const B bytes{2, 1, 0, 1, 1, 'p', 2, 0, 2, 1, 1, 1, 0, 1, 1, 'a'};
  EXPECT_EQ(encode_stored_record(e).value(), bytes);
  EXPECT_TRUE(node_eq(decode_stored_record<Edges>(bytes).value(), e));
  EXPECT_EQ(encode_stored_record(Value(e)).value(), cat({{2, 21}, bytes}));
  EXPECT_TRUE(decode_stored_record<Value>(cat({{2, 21}, bytes}))->eq(Value(e)));
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto cut = decode_stored_record<Edges>(B(bytes.begin(), bytes.begin() + n));
    ASSERT_FALSE(cut) << "cut at " << n;
    EXPECT_EQ(cut.error(), RevisionError::eof()) << "cut at " << n;
  }
  // Revision 1 held a table list.
  auto old = decode_stored_record<Edges>(cat({{1, 1, 0, 1, 1, 'p', 2, 0, 2}, kTablesAB}));
  ASSERT_TRUE(old) << old.error().text();
  ASSERT_EQ(old->what.size(), 2u);
  EXPECT_TRUE(node_eq(old->what[0], GraphSubject::of_table("a")));
}

TEST(StoredGraph, ReadErrors) {
  const std::string de = "A deserialization error occured: ";
  EXPECT_EQ(read_text({5}), de + "Invalid revision `5` for type `Graph`");
  EXPECT_EQ(read_text({0}), de + "Invalid revision `0` for type `Graph`");
  EXPECT_EQ(read_text({4, 1, 3}), de + "Invalid discriminant `3` for enum `Dir` revision `1`");
  EXPECT_EQ(read_text({4, 2, 1}), de + "Invalid revision `2` for type `Dir`");
  EXPECT_EQ(read_text({4, 1, 1, 2}), de + "Invalid option value 2");
  // The subject list's revision and count and the subject's revision are all valid, so the reader
  // gets as far as the unknown subject tag 2.
  EXPECT_EQ(read_text({4, 1, 1, 0, 1, 1, 1, 2, 0, 0}), de + "Invalid discriminant `2` for enum `GraphSubject` revision `1`");
  // Revision 3 still expects a table list after the projection, so the error names Tables and not
  // the subject list.
  EXPECT_EQ(read_text({3, 1, 1, 0, 2, 0}), de + "Invalid revision `2` for type `Tables`");
  EXPECT_EQ(decode_stored_record<Edges>(B{3}).error().text(), de + "Invalid revision `3` for type `Edges`");
}

}  // namespace
}  // namespace qlr::engine::sql
