/*
 * Covers the storage of idioms and the different kinds of part they hold: exact bytes for a short
 * path, a round trip of a long one, the numbering of older part revisions, and input that must be
 * refused. Parts carry their own revision, so a single idiom can mix old and new ones. Error
 * checks here compare the detail text alone, without the general prefix that the full message
 * adds.
 */
#include "engine/sql/stored/stored_idiom.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {
namespace {

Sink stored(const Number& n) { return encode_stored_record(n).value(); }
Sink join_bytes(std::initializer_list<Sink> parts) {
  Sink out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Returns "ok" when the idiom decodes, so success and failure can both be compared as text. Bytes
// left over after the idiom are not looked at.
std::string read_error(const Sink& bytes) {
  Source in(bytes);
  auto r = Stored<Idiom>::read(in);
  return r ? std::string("ok") : r.error().detail();
}

TEST(StoredIdiom, Bytes) {
  Idiom path;
  EXPECT_EQ(encode_stored_record(path).value(), (Sink{1, 0}));
  path.parts.push_back(Part::field("ab"));
  path.parts.push_back(Part::at(Number(3)));
  path.parts.push_back(Part::simple(Part::Kind::Optional));
  // Idiom revision 1 and three parts, each opened by part revision 4 and its index: 4 is a field
  // (name revision 1, length 2), 5 an index holding a number record, 12 the optional mark, which
  // has no payload.
  const Sink want = join_bytes({{1, 3, 4, 4, 1, 2, 'a', 'b', 4, 5}, stored(Number(3)), {4, 12}});
  EXPECT_EQ(encode_stored_record(path).value(), want);
}

TEST(StoredIdiom, RoundTrip) {
  DestructurePart aliased;
  aliased.kind = DestructurePart::Kind::Aliased;
  aliased.field = "out";
  aliased.path.parts.push_back(Part::field("x"));
  DestructurePart nested;
  nested.kind = DestructurePart::Kind::Destructure;
  nested.field = "n";
  // A nested entry inside a destructuring, so that the reader and writer have to recurse into
  // entries as well as into the aliased path.
  nested.entries.push_back(DestructurePart{DestructurePart::Kind::All, "m", {}, {}});
  RecurseInstruction shortest;
  shortest.kind = RecurseInstruction::Kind::Shortest;
  shortest.inclusive = true;
  shortest.expects.push_back(Value::strand("goal"));
  Recurse range;
  range.kind = Recurse::Kind::Range;
  range.min = 1;
  Idiom inner;
  inner.parts.push_back(Part::field("next"));

  Idiom path;
  // The long path mixes parts with and without payload, so a part that read too much or too little
  // would shift the ones after it. Recursion appears twice: with path and instruction, and with
  // neither.
  path.parts = {Part::simple(Part::Kind::All),
                Part::field("tags"),
                Part::at(Number(-2)),
                Part::at(Number(1.5)),
                Part::where(Value(true)),
                Part::value(Value::strand("k")),
                Part::start(Value(4)),
                Part::method("slice", {Value(1), Value::strand("x")}),
                Part::destructuring({aliased, nested}),
                Part::recursion(range, inner, shortest),
                Part::recursion(Recurse{}, std::nullopt, std::nullopt),
                Part::simple(Part::Kind::Doc),
                Part::simple(Part::Kind::RepeatRecurse)};
  const Sink bytes = encode_stored_record(path).value();
  Source in(bytes);
  auto back = Stored<Idiom>::read(in);
  ASSERT_TRUE(back) << back.error().text();
  // A reader that stopped early would still give a plausible idiom here but would misplace
  // whatever follows it in a larger record.
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_TRUE(node_eq(*back, path));
}

TEST(StoredIdiom, OlderPartRevisions) {
  // Revisions 1 and 2 ended with Optional; revision 3 recursion steps had no
  // instruction.
  EXPECT_EQ(read_error({1, 1, 1, 11}), "ok");
  EXPECT_EQ(read_error({1, 1, 2, 12}), "ok");
  // The number 12 means Optional in revisions 2 and 4 but lies past the end of revision 1, where
  // Optional is 11. An index is therefore checked against the list of its own part revision.
  EXPECT_EQ(read_error({1, 1, 1, 12}), "Invalid discriminant `12` for enum `Part` revision `1`");
  EXPECT_EQ(read_error({1, 1, 2, 13}), "Invalid discriminant `13` for enum `Part` revision `2`");
  EXPECT_EQ(read_error({1, 1, 5, 0}), "Invalid revision `5` for type `Part`");
  EXPECT_EQ(read_error({2, 0}), "Invalid revision `2` for type `Idiom`");
  // The header promises two parts but only one follows, so the second read runs out of input.
  EXPECT_EQ(read_error({1, 2, 4, 0}), "failed to fill whole buffer");

  for (const uint8_t rev : {1, 2}) {
    const Sink bytes{1, 1, rev, static_cast<uint8_t>(rev == 1 ? 11 : 12)};
    Source in(bytes);
    EXPECT_EQ(Stored<Idiom>::read(in).value().parts[0].kind, Part::Kind::Optional);
  }

  // Two parts: revision 3, index 13 is a recursion (its own revision 1, tag 0, depth 3, then 0 for
  // no inner path); revision 4, index 14 is Doc. The depth is a plain unsigned number, so 3 stays
  // 3 and is not zigzag decoded.
  const Sink rev3{1, 2, 3, 13, 1, 0, 3, 0, 4, 14};
  Source in(rev3);
  auto back = Stored<Idiom>::read(in);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->parts.size(), 2u);
  EXPECT_EQ(back->parts[0].recurse.depth, 3u);
  EXPECT_TRUE(back->parts[0].instruction.empty());
  EXPECT_EQ(back->parts[1].kind, Part::Kind::Doc);
  // The same bytes as revision 4 take the instruction's tag from the next part.
  EXPECT_NE(read_error({1, 2, 4, 13, 1, 0, 3, 0, 4, 14}), "ok");
}

TEST(StoredIdiom, RefusedInput) {
  // A graph step without its graph has nothing to write.
  Part bare;
  bare.kind = Part::Kind::Graph;
  Idiom graph;
  graph.parts.push_back(bare);
  Sink out;
  EXPECT_FALSE(Stored<Idiom>::write(graph, out));

  // Damaged bytes nesting recursion steps without end stop cleanly.
  Sink deep;
  // Each round is an idiom with one recursion part of depth 1 whose inner path is present, so the
  // next round becomes that path. The nesting limit must trip well before 5000 levels; reaching
  // the end of the bytes would give an end-of-input message instead.
  for (int i = 0; i < 5000; ++i) deep.insert(deep.end(), {1, 1, 4, 13, 1, 0, 1, 1});
  EXPECT_EQ(read_error(deep), "idiom nested too deeply");
}

}  // namespace
}  // namespace qlr::engine::sql
