/*
 * Fixes the stored bytes of the data statements (SELECT, CREATE, UPDATE, UPSERT, DELETE, INSERT,
 * RELATE) and of the clauses inside them. Parsed statements go through encode, decode and encode
 * again, while default-built ones are compared with literal layouts. Records of older revisions
 * are assembled by hand, since the encoder is only seen to write the current one, and decoding
 * them must fill later fields with defaults. The remaining tests cover revisions, tags and flags
 * that the reader has to refuse. A layout change needs a new revision, with the old bytes here
 * still readable.
 */
#include "engine/sql/stored/stored_stmt_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/stored/stored_clauses.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_statement.h"
#include "engine/syn/entry.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::deser;
using test_bytes::kEof;
using B = std::vector<uint8_t>;

B concat(std::initializer_list<B> parts) {
  B out;
  for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Statement parse_one(const std::string& text) {
  auto q = syn::parse(text);
  // EXPECT is used because googletest's fatal assertions work only in functions returning void. It
  // records the failure and carries on, so the check below is what keeps a failed parse from being
  // dereferenced.
  EXPECT_TRUE(q) << text << ": " << (q ? std::string() : q.error().message());
  if (!q || q->statements.size() != 1) return Statement();
  return q->statements[0];
}

TEST(StoredDataStatement, ParsedStatementsRoundTrip) {
  const char* texts[] = {
      "SELECT * FROM person",
      "SELECT VALUE name FROM ONLY person:1",
      "SELECT name AS n, age, tags FROM person, animal WITH NOINDEX WHERE age > 18 SPLIT ON tags GROUP BY age "
      "ORDER BY name DESC LIMIT 10 START 2 FETCH friend TIMEOUT 5s PARALLEL TEMPFILES EXPLAIN FULL",
      "SELECT * OMIT password FROM person WITH INDEX a, b ORDER BY RAND() VERSION d'2024-01-02T03:04:05Z'",
      "SELECT * FROM person GROUP ALL EXPLAIN",
      "CREATE ONLY person:1 CONTENT { name: 'a' } RETURN NONE TIMEOUT 1s PARALLEL",
      "CREATE person SET name = 'a', age += 1 RETURN name, age VERSION d'2024-01-02T03:04:05Z'",
      "UPDATE person WITH INDEX idx MERGE { a: 1 } WHERE a = 2 RETURN DIFF EXPLAIN",
      "UPDATE ONLY person:1 UNSET a, b RETURN BEFORE",
      "UPSERT person REPLACE { a: 1 } RETURN AFTER",
      "UPSERT person PATCH [{ op: 'add', path: '/a', value: 1 }] WHERE true",
      "DELETE ONLY person:1 WITH NOINDEX WHERE age < 3 RETURN NULL TIMEOUT 2s PARALLEL EXPLAIN FULL",
      "INSERT INTO person { a: 1 } ON DUPLICATE KEY UPDATE a += 1 RETURN NONE",
      "INSERT IGNORE INTO person (a, b) VALUES (1, 2), (3, 4)",
      "INSERT RELATION INTO likes { in: person:1, out: person:2 } VERSION d'2024-01-02T03:04:05Z'",
      "RELATE ONLY person:1->knows->person:2 UNIQUE SET since = 2020 RETURN NONE TIMEOUT 1s PARALLEL",
  };
  for (const char* text : texts) {
    const Statement s = parse_one(text);
    auto bytes = encode_stored_record(s);
    ASSERT_TRUE(bytes) << text << ": " << bytes.error().text();
    auto back = decode_stored_record<Statement>(*bytes);
    ASSERT_TRUE(back) << text << ": " << back.error().text();
    EXPECT_TRUE(node_eq(*back, s)) << text;
    // Encoding the decoded tree again also catches a difference in the bytes that node_eq might
    // not look at.
    EXPECT_EQ(encode_stored_record(*back).value(), *bytes) << text;
    // No proper prefix may decode. Trailing absent clauses and false flags are written as bytes
    // too, so a reader that defaulted a missing one would accept a cut record. The error must be
    // the end-of-input text wherever the cut falls, even inside a nested value.
    for (size_t n = 0; n < bytes->size(); ++n) {
      auto cut = decode_stored_record<Statement>(B(bytes->begin(), bytes->begin() + n));
      ASSERT_FALSE(cut) << text << " cut at " << n;
      EXPECT_EQ(cut.error().text(), kEof) << text << " cut at " << n;
    }
  }
}

TEST(StoredDataStatement, CurrentLayouts) {
  // Revision 1 and a count of 0: an empty target list still takes two bytes.
  const B none_values = {1, 0};
  // DELETE with nothing set: revision, only, the empty Values, then with,
  // cond, output, timeout, parallel and explain.
  EXPECT_EQ(encode_stored_record(DeleteStatement{}).value(), (B{3, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  DeleteStatement del;
  del.explain = Explain{false};
  // The closing 0 of the empty form becomes 1,1,0: the present tag, Explain's revision 1, and its
  // flag as false.
  EXPECT_EQ(encode_stored_record(del).value(), (B{3, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
  // With nothing set, each absent clause and each false flag takes one zero byte: seven after the
  // targets for UPSERT and UPDATE, five for CREATE. UPSERT's current revision is 2 while the other
  // two are at 3, so the numbers are not shared between statements.
  EXPECT_EQ(encode_stored_record(UpsertStatement{}).value(), concat({{2, 0}, none_values, B(7, 0)}));
  EXPECT_EQ(encode_stored_record(UpdateStatement{}).value(), concat({{3, 0}, none_values, B(7, 0)}));
  EXPECT_EQ(encode_stored_record(CreateStatement{}).value(), concat({{3, 0}, none_values, B(5, 0)}));

  SelectStatement sel;
  // Value(true) encodes to the short record 2,2,1, which makes the clauses that are set easy to
  // find among the zeros below.
  sel.limit = Limit{Value(true)};
  sel.version = Version{Value(true)};
  sel.timeout = Timeout{Duration::from_secs(1)};
  const B bytes = encode_stored_record(sel).value();
  // Revision 4; an empty projection; no OMIT; only; empty targets; no with,
  // cond, split, group, order; LIMIT (tag, revision 1, value); no START or
  // FETCH; VERSION (tag, revision 2, value); TIMEOUT (tag, revision 1, the
  // Duration record); parallel; no EXPLAIN; tempfiles.
  EXPECT_EQ(bytes, (B{4, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 0, 0, 1, 2, 2, 2, 1,
                      1, 1, 1, 1, 0, 0, 0, 0}));

  InsertStatement ins;
  ins.version = Version{Value(true)};
  const B ib = encode_stored_record(ins).value();
  // Revision, no INTO, the empty data clause, ignore, update, output,
  // timeout, parallel, relation, then VERSION at wrapper revision 2.
  EXPECT_EQ(ib, (B{3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 1}));
}

TEST(StoredDataStatement, ClauseLayouts) {
  With with;
  EXPECT_EQ(encode_stored_record(with).value(), (B{1, 0}));
  with.kind = With::Kind::Index;
  with.indexes = {"a", "bc"};
  // Revision 1, discriminant 1, a count of two, then each name behind its length: 1 'a' and 2 'b'
  // 'c'.
  const B with_bytes = {1, 1, 2, 1, 'a', 2, 'b', 'c'};
  EXPECT_EQ(encode_stored_record(with).value(), with_bytes);
  auto with_back = decode_stored_record<With>(with_bytes);
  ASSERT_TRUE(with_back) << with_back.error().text();
  EXPECT_EQ(with_back->indexes, with.indexes);

  Data data;
  EXPECT_EQ(encode_stored_record(data).value(), (B{1, 0}));
  data.kind = Data::Kind::ContentExpression;
  data.value = Value(true);
  // Discriminant 6 is followed directly by the value record 2,2,1; the empty kind above has
  // nothing after its 0.
  EXPECT_EQ(encode_stored_record(data).value(), (B{1, 6, 2, 2, 1}));

  B out;
  ASSERT_TRUE(write_output(Output{Output::Kind::After, {}}, out));
  EXPECT_EQ(out, (B{1, 3}));
  // The buffer is reused, so it is emptied for the next comparison to see the ordering's bytes
  // alone.
  out.clear();
  ASSERT_TRUE(write_ordering(Ordering{Ordering::Kind::Random, {}}, out));
  EXPECT_EQ(out, (B{1, 0}));
  // Timeout's revision, the Duration's revision, then 1 and 0 for one second and no fraction.
  EXPECT_EQ(encode_stored_record(Timeout{Duration::from_secs(1)}).value(), (B{1, 1, 1, 0}));

  // Discriminants and revisions are refused with different messages, and both name the clause type
  // and not the statement around it.
  EXPECT_EQ(decode_stored_record<With>(B{1, 2}).error().text(),
            deser("Invalid discriminant `2` for enum `With` revision `1`"));
  EXPECT_EQ(decode_stored_record<With>(B{2, 0}).error().text(), deser("Invalid revision `2` for type `With`"));
  EXPECT_EQ(decode_stored_record<Data>(B{1, 10}).error().text(),
            deser("Invalid discriminant `10` for enum `Data` revision `1`"));
  const B bad_output = {1, 6};
  Source in(bad_output);
  EXPECT_EQ(read_output(in).error().text(), deser("Invalid discriminant `6` for enum `Output` revision `1`"));
}

TEST(StoredDataStatement, OlderRevisionsReadWithDefaults) {
  const B values = {1, 0};
  auto del1 = decode_stored_record<DeleteStatement>(concat({{1}, values, {0, 0, 0, 1}}));
  // After the targets, revision 1 holds condition, output, timeout and parallel, so the final 1
  // sets parallel. Fields it has no byte for must come back false or absent.
  ASSERT_TRUE(del1) << del1.error().text();
  EXPECT_FALSE(del1->only);
  EXPECT_TRUE(del1->parallel);
  EXPECT_FALSE(del1->with);
  EXPECT_FALSE(del1->explain);
  // Revision 2 has the only byte and no WITH tag: the byte after `what` is
  // the condition's tag.
  auto del2 = decode_stored_record<DeleteStatement>(concat({{2, 1}, values, {1, 1, 2, 2, 1, 0, 0, 0}}));
  // The condition is 1,1,2,2,1: present tag, its own revision 1, then the value true. Reading a
  // WITH here would take that tag for its own and shift every later field.
  ASSERT_TRUE(del2) << del2.error().text();
  EXPECT_TRUE(del2->only);
  EXPECT_TRUE(del2->cond);

  // UPDATE revision 1 has no only byte, UPSERT revision 1 has one.
  auto up1 = decode_stored_record<UpdateStatement>(concat({{1}, values, B(5, 0)}));
  ASSERT_TRUE(up1) << up1.error().text();
  // The same five zeros follow the targets in both statements; only the extra 1 after the revision
  // differs. The two readers therefore cannot share one rule for revision 1.
  auto ups1 = decode_stored_record<UpsertStatement>(concat({{1, 1}, values, B(5, 0)}));
  ASSERT_TRUE(ups1) << ups1.error().text();
  EXPECT_TRUE(ups1->only);
  auto up2 = decode_stored_record<UpdateStatement>(concat({{2, 1}, values, B(5, 0)}));
  ASSERT_TRUE(up2) << up2.error().text();
  EXPECT_TRUE(up2->only);

  auto cr1 = decode_stored_record<CreateStatement>(concat({{1}, values, {0, 0, 0, 1}}));
  // The last 1 is parallel, as in DELETE revision 1; there is neither an only byte nor a VERSION.
  ASSERT_TRUE(cr1) << cr1.error().text();
  EXPECT_TRUE(cr1->parallel);
  EXPECT_FALSE(cr1->version);

  // INSERT revision 1: no relation byte; revision 2 reads it after parallel.
  const B ins = {0, 1, 0, 0, 0, 0, 0, 0};
  // The shared bytes are no INTO, the empty data clause 1,0, then ignore, update, output, timeout
  // and parallel. The single byte appended for revision 2 is the relation flag.
  auto in1 = decode_stored_record<InsertStatement>(concat({{1}, ins}));
  ASSERT_TRUE(in1) << in1.error().text();
  EXPECT_FALSE(in1->relation);
  auto in2 = decode_stored_record<InsertStatement>(concat({{2}, ins, {1}}));
  ASSERT_TRUE(in2) << in2.error().text();
  EXPECT_TRUE(in2->relation);
  EXPECT_FALSE(in2->version);

  // RELATE revision 1 starts with the kind value.
  auto rel1 = decode_stored_record<RelateStatement>(B{1, 2, 2, 1, 2, 0, 2, 0, 1, 0, 0, 0, 0});
  // The kind value is 2,2,1 and two more values of 2,0 follow it. The 1 after them is uniq, and
  // the four zeros are data, output, timeout and parallel.
  ASSERT_TRUE(rel1) << rel1.error().text();
  EXPECT_FALSE(rel1->only);
  EXPECT_TRUE(rel1->uniq);

  // VERSION revision 1 held a datetime.
  auto old_version = decode_stored_record<Version>(B{1, 1, 0, 0});
  ASSERT_TRUE(old_version) << old_version.error().text();
  // The current revision holds any value, so the old datetime has to be wrapped as a value of
  // datetime kind.
  EXPECT_EQ(old_version->value.kind(), ValueKind::Datetime);
  EXPECT_EQ(decode_stored_record<Version>(B{3}).error().text(), deser("Invalid revision `3` for type `Version`"));
}

TEST(StoredDataStatement, OldOrderListsAreBroughtUp) {
  // SELECT revision 1: projection, no omit, targets, four absent clauses,
  // then the order tag and the old list, then the rest.
  auto select_with = [](uint8_t revision, const B& order) {
    // The leading bytes are the revision, the empty projection 1,0,0 and the absent OMIT. With an
    // absent order the whole record is 19 bytes in revision 1, 20 in revision 2 and 21 in revision
    // 3.
    B b = {revision, 1, 0, 0, 0};
    if (revision >= 2) b.push_back(0);  // only
    b.insert(b.end(), {1, 0, 0, 0, 0, 0});
    b.insert(b.end(), order.begin(), order.end());
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0});
    if (revision >= 3) b.push_back(0);  // tempfiles
    return b;
  };
  // The idiom's bytes come from the encoder, so this test does not depend on how an idiom is laid
  // out.
  const B a = encode_stored_record(syn::idiom("a").value()).value();
  auto item = [&](bool random, bool collate, bool numeric, bool direction) {
    // An old order item is its own revision 1, the idiom and four flag bytes. The random flag sat
    // on each item, whereas now it is a kind of the whole ordering.
    return concat({{1}, a, {uint8_t(random), uint8_t(collate), uint8_t(numeric), uint8_t(direction)}});
  };
  // Revisions 1 to 3 share the old list form, so all of them must go through the same conversion.
  for (uint8_t revision : {1, 2, 3}) {
    auto plain = decode_stored_record<SelectStatement>(
        select_with(revision, concat({{1, 1, 3}, item(0, 1, 0, 1), item(0, 0, 1, 0), item(0, 0, 0, 1)})));
    // The prefix 1,1,3 is the present tag, the list's revision and its count. Each item sets
    // different flags, so swapped items or mixed-up flag bytes would show.
    ASSERT_TRUE(plain) << plain.error().text();
    ASSERT_TRUE(plain->order);
    EXPECT_EQ(plain->order->kind, Ordering::Kind::Order);
    ASSERT_EQ(plain->order->list.size(), 3u);
    EXPECT_TRUE(plain->order->list[0].collate);
    EXPECT_TRUE(plain->order->list[1].numeric);
    EXPECT_FALSE(plain->order->list[1].direction);
    EXPECT_FALSE(plain->tempfiles);

    auto random = decode_stored_record<SelectStatement>(
        select_with(revision, concat({{1, 1, 3}, item(0, 1, 0, 1), item(1, 0, 1, 0), item(0, 0, 0, 1)})));
    // One random item is enough to make the whole ordering random. It sits in the middle, so a
    // reader that looks only at the first or last item would fail.
    ASSERT_TRUE(random) << random.error().text();
    ASSERT_TRUE(random->order);
    EXPECT_EQ(random->order->kind, Ordering::Kind::Random);

    // An empty list is not the same as no ORDER BY: the tag 1 keeps the clause present with no
    // items, while the tag 0 further down leaves it absent.
    auto empty = decode_stored_record<SelectStatement>(select_with(revision, {1, 1, 0}));
    ASSERT_TRUE(empty) << empty.error().text();
    ASSERT_TRUE(empty->order);
    EXPECT_EQ(empty->order->kind, Ordering::Kind::Order);
    EXPECT_TRUE(empty->order->list.empty());

    auto absent = decode_stored_record<SelectStatement>(select_with(revision, {0}));
    ASSERT_TRUE(absent) << absent.error().text();
    EXPECT_FALSE(absent->order);
  }
}

TEST(StoredDataStatement, RefusedRevisionsAndBytes) {
  struct Case {
    const char* type;
    B bytes;
    std::string error;
  };
  // Each input passed here must fail to decode, because error() is taken without a check. A name
  // not compared above falls through to RelateStatement, so a further type needs its own line
  // before the last return.
  auto read = [](const std::string& type, const B& bytes) -> RevisionError {
    if (type == "SelectStatement") return decode_stored_record<SelectStatement>(bytes).error();
    if (type == "CreateStatement") return decode_stored_record<CreateStatement>(bytes).error();
    if (type == "UpdateStatement") return decode_stored_record<UpdateStatement>(bytes).error();
    if (type == "UpsertStatement") return decode_stored_record<UpsertStatement>(bytes).error();
    if (type == "DeleteStatement") return decode_stored_record<DeleteStatement>(bytes).error();
    if (type == "InsertStatement") return decode_stored_record<InsertStatement>(bytes).error();
    return decode_stored_record<RelateStatement>(bytes).error();
  };
  // Each number is one past the statement's current revision and has to rise when a new revision
  // is added.
  const std::pair<const char*, uint8_t> first_refused[] = {
      {"SelectStatement", 5}, {"CreateStatement", 4}, {"UpdateStatement", 4}, {"UpsertStatement", 3},
      {"DeleteStatement", 4}, {"InsertStatement", 4}, {"RelateStatement", 3},
  };
  for (auto [type, above] : first_refused) {
    // Zero is refused as well, so accepted revisions start at 1.
    for (uint8_t revision : {uint8_t(0), above}) {
      EXPECT_EQ(read(type, {revision}).text(),
                deser("Invalid revision `" + std::to_string(revision) + "` for type `" + type + "`"));
    }
    // An eight-byte integer holding 65536 does not fit a revision. It must fail as an overflow and
    // not be cut down to its low bits, which would read as revision 0.
    EXPECT_EQ(read(type, {0xFD, 0, 0, 1, 0, 0, 0, 0, 0}).kind(), RevisionError::Kind::IntegerOverflow) << type;
    // Revision 1 is still accepted by each type, so a record that stops there fails for want of
    // bytes and not for its revision.
    EXPECT_EQ(read(type, {1}).text(), kEof) << type;
  }
  // A tag byte 2 for DELETE's WITH, a parallel byte 2.
  EXPECT_EQ(read("DeleteStatement", {3, 0, 1, 0, 2}).text(), deser("Invalid option value 2"));
  // Option tags and flags are both single bytes limited to 0 and 1, but they fail with different
  // errors. The four zeros before the 2 are with, condition, output and timeout.
  EXPECT_EQ(read("DeleteStatement", {3, 0, 1, 0, 0, 0, 0, 0, 2}).debug(), "InvalidBoolValue(2)");
}

}  // namespace
}  // namespace qlr::engine::sql
