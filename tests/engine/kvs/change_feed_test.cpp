// Change-feed recording in the transactor, the records' value and stored
// forms, and the entries a commit writes on both backends.
#include <gtest/gtest.h>

#include <string>

#include "../sql/patch_test_util.h"
#include "engine/key/db_keys.h"
#include "engine/kvs/change_feed_writer.h"
#include "engine/sql/value/patch.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_operation.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/subquery.h"
#include "harness.h"
#include "platform/env.h"

namespace qlr::engine::kvs::test {
namespace {

using sql::Value;
using sql::testing::js;
using Kind = TableMutation::Kind;

sql::Thing thing(std::string tb, int64_t id) { return sql::Thing{std::move(tb), sql::Id(id)}; }

// The path stays empty, which addresses the whole value; in the value form it is written as "/".
sql::Operation replace_root(Value v) {
  sql::Operation op;
  op.kind = sql::Operation::Kind::Replace;
  op.value = std::move(v);
  return op;
}

// Builds the path tags[1], a field part followed by an index part, so that the stored-form test
// covers both kinds of part.
sql::Operation remove_at_tags_1() {
  sql::Operation op;
  op.kind = sql::Operation::Kind::Remove;
  op.path.parts = {sql::Part::field("tags"), sql::Part::at(sql::Number(1))};
  return op;
}

// Call it only after a change has been recorded: the expectation does not stop the function, and
// the first element of an empty map must not be read. The reference points into the transactor's
// own buffer, so `tx` has to outlive it.
const TableMutations& only_table(const KvTransactor& tx) {
  EXPECT_EQ(tx.change_feed().tables().size(), 1u);
  return tx.change_feed().tables().begin()->second;
}

// Sets the environment variable for one scope, or removes it when given nullptr. The destructor
// removes it and does not restore an earlier value. The environment belongs to the whole process,
// so tests in other threads would see the change.
class FeatureFlag {
 public:
  explicit FeatureFlag(const char* value) {
    if (value) EXPECT_TRUE(platform::env_set(kName, value));
    else EXPECT_TRUE(platform::env_remove(kName));
  }
  ~FeatureFlag() { (void)platform::env_remove(kName); }

 private:
  static constexpr const char* kName = "VELDRINDB_CHANGE_FEED_LIVE_QUERIES";
};

TEST(ChangeFeedRecording, ChoosesTheMutation) {
  const Value none;
  const Value null = Value::null();
  // One recorded change and the mutation expected from it. A null `shown` stands for a removal,
  // whose value form is the same delete object in every case.
  struct Case {
    bool store_diff;
    Value previous, current;
    Kind kind;
    const char* shown;  // the value form, as JSON
  };
  // None and null differ as the previous value: none means a creation, while null counts as an
  // existing value and gets a patch that leads back to it. As the current value both mean removal.
  // Without `store_diff` the previous value affects neither the kind nor the shown form.
  const Case cases[] = {
      {false, none, js(R"({"a":1})"), Kind::Write, R"({"update":{"a":1}})"},
      {false, js(R"({"a":1})"), js(R"({"a":2})"), Kind::Write, R"({"update":{"a":2}})"},
      {false, js(R"({"a":1})"), none, Kind::Remove, nullptr},
      {false, js(R"({"a":1})"), null, Kind::Remove, nullptr},
      // A creation is a plain write even where differences are kept.
      {true, none, js(R"({"a":1})"), Kind::Write, R"({"update":{"a":1}})"},
      {true, null, js(R"({"a":1})"), Kind::WriteWithPatch,
       R"({"current":{"a":1},"update":[{"op":"replace","path":"/","value":null}]})"},
      // The operations lead from the new value back to the previous one.
      {true, js(R"({"a":1,"b":2})"), js(R"({"a":2})"), Kind::WriteWithPatch,
       R"({"current":{"a":2},"update":[{"op":"replace","path":"/a","value":1},{"op":"add","path":"/b","value":2}]})"},
      {true, js(R"({"a":1})"), none, Kind::RemoveWithPrevious, nullptr},
      {true, js(R"({"a":1})"), null, Kind::RemoveWithPrevious, nullptr},
  };
  Harness h(Store::Veldrinkv);
  // Keeps the flag unset for the whole test; with it set to "true", the plain writes would be
  // shown under "create" instead of "update".
  FeatureFlag off(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous.to_sql() + " -> " + c.current.to_sql() + (c.store_diff ? " diff" : ""));
    // A new transaction for every case keeps the buffer down to the single change being checked.
    auto tx = h.begin(true);
    tx.record_document_change("n", "d", "t", thing("t", 1), DocumentValue(c.previous), DocumentValue(c.current),
                              c.store_diff);
    const TableMutations& t = only_table(tx);
    EXPECT_EQ(t.tb, "t");
    ASSERT_EQ(t.mutations.size(), 1u);
    const TableMutation& m = t.mutations[0];
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.id.to_sql(), "t:1");
    const Value shown = m.to_value();
    if (c.shown) {
      EXPECT_TRUE(shown.eq(js(c.shown))) << shown.to_sql();
    } else {
      EXPECT_EQ(shown.to_sql(), "{ delete: { id: t:1 } }");
    }
    // The delete form shows only the id, so the kept previous value has to be checked on the
    // mutation itself.
    if (c.kind == Kind::RemoveWithPrevious) EXPECT_TRUE(m.value.eq(c.previous));
    ASSERT_TRUE(tx.cancel());
  }
}

// A document value may share its data with other holders. Recording has to copy it, because moving
// out of it would change the value for everyone else. The default DocumentValue is none, so this
// change is a removal that keeps the previous value.
TEST(ChangeFeedRecording, SharedValuesAreCopiedOut) {
  Harness h(Store::Rocksdb);
  auto tx = h.begin(true);
  auto shared = std::make_shared<const Value>(js(R"({"a":1})"));
  tx.record_document_change("n", "d", "t", thing("t", 1), DocumentValue(shared), DocumentValue(), true);
  EXPECT_TRUE(only_table(tx).mutations[0].value.eq(js(R"({"a":1})")));
  EXPECT_TRUE(shared->eq(js(R"({"a":1})")));
  ASSERT_TRUE(tx.cancel());
}

TEST(ChangeFeedRecording, GroupsPerTableInOrder) {
  Harness h(Store::Veldrinkv);
  auto tx = h.begin(true);
  // The id is left unset at first, which is why the first definition is shown with a name only and
  // the second with id 7 as well.
  sql::DefineTableStatement def;
  def.name = "t";
  tx.record_document_change("n", "d", "t", thing("t", 1), DocumentValue(), DocumentValue(js("{}")), false);
  tx.record_document_change("n", "d", "u", thing("u", 9), DocumentValue(), DocumentValue(js("{}")), false);
  tx.record_table_definition("n", "d", "t", def);
  def.id = 7;  // the first record keeps the definition as it stood
  tx.record_table_definition("n", "d", "t", def);
  tx.record_document_change("n", "d", "t", thing("t", 2), DocumentValue(js("{}")), DocumentValue(), false);
  tx.record_document_change("n", "e", "t", thing("t", 3), DocumentValue(), DocumentValue(js("{}")), false);

  // Groups are keyed by namespace, database and table together, so table "t" in database "e" does
  // not mix with "t" in "d".
  const auto& tables = tx.change_feed().tables();
  ASSERT_EQ(tables.size(), 3u);
  const TableMutations& t = tables.at({"n", "d", "t"});
  // Two writes and two definitions went to this table with a change to "u" in between. Documents
  // and definitions share one list in the order they were recorded.
  ASSERT_EQ(t.mutations.size(), 4u);
  EXPECT_EQ(t.mutations[0].kind, Kind::Write);
  EXPECT_EQ(t.mutations[0].id.to_sql(), "t:1");
  EXPECT_EQ(t.mutations[1].to_value().to_sql(), "{ define_table: { name: 't' } }");
  EXPECT_EQ(t.mutations[2].to_value().to_sql(), "{ define_table: { id: 7, name: 't' } }");
  EXPECT_EQ(t.mutations[3].kind, Kind::Remove);
  EXPECT_EQ(t.mutations[3].id.to_sql(), "t:2");
  EXPECT_EQ(tables.at({"n", "d", "u"}).mutations.size(), 1u);
  EXPECT_EQ(tables.at({"n", "e", "t"}).mutations.size(), 1u);
  ASSERT_TRUE(tx.cancel());
}

TEST(ChangeFeedValues, WriteFollowsTheFeatureFlag) {
  // The mutation is built once, before any flag is set, yet its value form changes from case to
  // case. The flag is therefore read when the value is made, not when the change is recorded.
  const TableMutation m = TableMutation::write(thing("t", 1), js(R"({"a":1})"));
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "update"}, {"true", "create"}, {" true ", "create"}, {"TRUE", "update"}, {"1", "update"}};
  // Surrounding spaces are ignored, but the word must be lower-case "true"; "TRUE" and "1" leave
  // the flag off. `f` has to stay alive until the check is done, since its destructor clears the
  // variable.
  for (const auto& [flag, key] : cases) {
    FeatureFlag f(flag);
    EXPECT_NE(m.to_value().as_object().get(key), nullptr) << (flag ? flag : "unset");
  }
}

TEST(ChangeFeedValues, ChangeRecord) {
  ChangeRecord r;
  r.versionstamp = Versionstamp::from_u64(1);
  r.changes.tables.push_back({"a", {TableMutation::remove(thing("a", 1)), TableMutation::remove(thing("a", 2))}});
  r.changes.tables.push_back({"b", {TableMutation::remove(thing("b", 3))}});
  // The tables are flattened into one list of changes, in order and without their names. The stamp
  // made from 1 is shown as 65536, which is 1 shifted left by 16 bits.
  EXPECT_EQ(r.to_value().to_sql(),
            "{ changes: [{ delete: { id: a:1 } }, { delete: { id: a:2 } }, { delete: { id: b:3 } }], "
            "versionstamp: 65536 }");
}

// The expected bytes reuse the encoders of the nested values, so these tests pin down only the
// framing that mutations add around them.
sql::Sink stored(const sql::Thing& t) { return sql::encode_stored_record(t).value(); }
sql::Sink stored(const Value& v) { return sql::encode_stored_record(v).value(); }
sql::Sink cat(std::initializer_list<sql::Sink> parts) {
  sql::Sink out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ChangeFeedStoredForm, Bytes) {
  const sql::Thing id = thing("t", 1);
  const Value v = js(R"({"a":1})");
  struct Case {
    TableMutation m;
    sql::Sink want;
  };
  // Each mutation starts with revision 2 and the index of its kind: 0 write, 1 remove, 3 write
  // with patch, 4 remove with previous. A patch list follows as a count and its operations. In {1,
  // 1, 2, 1, 0} that is one operation, its revision 1, index 2 for replace, then a path of
  // revision 1 with no parts.
  const Case cases[] = {
      {TableMutation::write(id, v), cat({{2, 0}, stored(id), stored(v)})},
      {TableMutation::remove(id), cat({{2, 1}, stored(id)})},
      {TableMutation::write_with_patch(id, v, {}), cat({{2, 3}, stored(id), stored(v), {0}})},
      {TableMutation::write_with_patch(id, v, {replace_root(Value(5))}),
       cat({{2, 3}, stored(id), stored(v), {1, 1, 2, 1, 0}, stored(Value(5))})},
      {TableMutation::remove_with_previous(id, v), cat({{2, 4}, stored(id), stored(v)})},
      // Paths are stored idioms: revision 1, the count, each part (revision
      // 4, a field's name or an index's number).
      {TableMutation::write_with_patch(id, v, {remove_at_tags_1()}),
       cat({{2, 3}, stored(id), stored(v), {1, 1, 1, 1, 2, 4, 4, 1, 4, 't', 'a', 'g', 's', 4, 5},
            sql::encode_stored_record(sql::Number(1)).value()})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.m.kind));
    const TableMutations entry{"t", {c.m}};
    sql::Sink got;
    ASSERT_TRUE(entry.write_revisioned(got));
    // The wrapper adds its own revision 1, the table name as length 1 and 't', and the number of
    // mutations, here 1.
    EXPECT_EQ(got, cat({{1, 1, 't', 1}, c.want}));

    sql::Source in(got);
    auto back = TableMutations::read_revisioned(in);
    ASSERT_TRUE(back) << back.error().text();
    // Nothing left over means the reader used exactly the bytes the writer produced; in a longer
    // record, a leftover would be taken for the start of the next item.
    EXPECT_EQ(in.remaining(), 0u);
    ASSERT_EQ(back->mutations.size(), 1u);
    EXPECT_EQ(back->tb, "t");
    EXPECT_TRUE(back->mutations[0].to_value().eq(c.m.to_value()));
  }
}

TEST(ChangeFeedStoredForm, RefusedRecords) {
  // A write with an empty patch list, without its leading revision byte. The same body is read
  // under two revisions below: index 3 is refused in revision 1 and accepted in revision 2.
  const sql::Sink with_diff = cat({{3}, stored(thing("t", 1)), stored(Value(1)), {0}});
  auto read = [](sql::Sink bytes) {
    sql::Source in(bytes);
    auto r = TableMutation::read_revisioned(in);
    return r ? std::string("ok") : r.error().detail();
  };
  EXPECT_EQ(read(cat({{1}, with_diff})), "Invalid discriminant `3` for enum `TableMutation` revision `1`");
  EXPECT_EQ(read(cat({{2}, with_diff})), "ok");
  EXPECT_EQ(read(cat({{2, 5}, stored(thing("t", 1))})), "Invalid discriminant `5` for enum `TableMutation` revision `2`");
  // Index 0 is a valid kind, so this error shows that the revision is checked first.
  EXPECT_EQ(read({3, 0}), "Invalid revision `3` for type `TableMutation`");
  {
    // The wrapper and the mutations count revisions separately: 2 is valid for a mutation but
    // refused for the table entry around it.
    sql::Sink bytes{2, 1, 't', 0};
    sql::Source in(bytes);
    auto r = TableMutations::read_revisioned(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "Invalid revision `2` for type `TableMutations`");
  }

}

TEST(ChangeFeedStoredForm, DefineTableCarriesTheWholeDefinition) {
  sql::DefineTableStatement def;
  def.id = 7;
  def.name = "t";
  // No record id: revision 2, index 2, then the definition record (revision
  // 6, id, name, flags, no view, FULL x4, no feed, no comment, flags, ANY,
  // four nil stamps).
  sql::Sink want{2, 2, 6, 1, 7, 1, 1, 't', 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0};
  // Four stamps of 16 zero bytes make 64, which brings the record to 26 + 64 = 90 bytes.
  want.resize(want.size() + 64, 0);
  sql::Sink out;
  ASSERT_TRUE(TableMutation::define_table(def).write_revisioned(out));
  EXPECT_EQ(out, want);

  sql::Source in(out);
  auto back = TableMutation::read_revisioned(in);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(in.remaining(), 0u);
  ASSERT_EQ(back->kind, Kind::DefineTable);
  ASSERT_TRUE(back->definition);
  EXPECT_EQ(back->definition->id, 7u);
  EXPECT_EQ(back->definition->name, "t");
  EXPECT_EQ(back->to_value().to_sql(), "{ define_table: { id: 7, name: 't' } }");

  // A definition cut short fails as a whole.
  out.pop_back();
  // The missing byte is the last one of the last stamp. All fields before it can still be read,
  // yet no partly filled definition is returned.
  sql::Source cut(out);
  auto r = TableMutation::read_revisioned(cut);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "failed to fill whole buffer");
}

// Runs the storage tests on both backends and reads the results back through new transactions, so
// the checks see only what was committed.
class ChangeFeedCommit : public ::testing::TestWithParam<Store> {
 protected:
  Harness h{GetParam()};

  // The entries of one database, as (stamp counter, table, table mutations).
  std::vector<std::tuple<uint64_t, std::string, TableMutations>> feed(std::string_view ns, std::string_view db) {
    auto tx = h.begin(false);
    auto range = key::Cf::range(ns, db).value();
    // Reads at most 100 entries, so a test that writes more to one database would get a shortened
    // list.
    auto pairs = tx.scan({range.start, range.end}, 100).value();
    EXPECT_TRUE(tx.cancel());
    std::vector<std::tuple<uint64_t, std::string, TableMutations>> out;
    for (const auto& [k, v] : pairs) {
      key::Reader r(k);
      // The stamp and table name come from the key and the mutations from the value. The name is
      // copied into a string because the scanned pairs go away when the function returns.
      auto cf = key::Cf::read(r).value();
      sql::Source in(v);
      out.emplace_back(Versionstamp::try_from_slice(cf.vs.data(), cf.vs.size())->counter(), std::string(cf.tb),
                       TableMutations::read_revisioned(in).value());
    }
    return out;
  }

  // Returns the raw bytes of the database's stored counter, or nothing if no stamp was ever drawn
  // there.
  std::optional<Val> counter(std::string_view ns, std::string_view db) {
    auto tx = h.begin(false);
    auto v = tx.get(key::VersionstampKey{ns, db}.encode().value()).value();
    EXPECT_TRUE(tx.cancel());
    return v;
  }
};

TEST_P(ChangeFeedCommit, WritesOneEntryPerTableUnderFreshStamps) {
  {
    auto tx = h.begin(true);
    tx.record_document_change("n", "d", "b", thing("b", 1), DocumentValue(), DocumentValue(js(R"({"x":1})")), false);
    tx.record_document_change("n", "d", "a", thing("a", 1), DocumentValue(), DocumentValue(js(R"({"y":2})")), false);
    tx.record_document_change("n", "d", "a", thing("a", 2), DocumentValue(js("{}")), DocumentValue(), false);
    tx.record_document_change("n", "e", "a", thing("a", 3), DocumentValue(), DocumentValue(js("{}")), false);
    // Recording only fills a buffer. This call turns it into entries inside the same transaction,
    // so it has to come before the commit.
    ASSERT_TRUE(tx.write_change_feed_entries());
    ASSERT_TRUE(tx.commit());
  }
  auto d = feed("n", "d");
  ASSERT_EQ(d.size(), 2u);
  // Table "b" was recorded first, but entries are written in table order, so "a" gets stamp 1 and
  // "b" stamp 2. Both changes to "a" share one entry; a stamp belongs to a table's entry, not to a
  // single change or to the whole transaction.
  EXPECT_EQ(std::get<0>(d[0]), 1u);
  EXPECT_EQ(std::get<1>(d[0]), "a");
  EXPECT_EQ(DatabaseChanges{{std::get<2>(d[0])}}.to_value().to_sql(),
            "[{ update: { y: 2 } }, { delete: { id: a:2 } }]");
  EXPECT_EQ(std::get<0>(d[1]), 2u);
  EXPECT_EQ(std::get<1>(d[1]), "b");
  EXPECT_EQ(std::get<2>(d[1]).tb, "b");
  // The counter holds the last stamp handed out, not the next free one. Database "e" counts on its
  // own and starts at 1 again.
  EXPECT_EQ(counter("n", "d"), Versionstamp::from_u64(2).to_val());
  auto e = feed("n", "e");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(std::get<0>(e[0]), 1u);

  // The next transaction draws the next stamp; an empty one writes nothing.
  {
    auto tx = h.begin(true);
    tx.record_document_change("n", "d", "a", thing("a", 4), DocumentValue(), DocumentValue(js("{}")), false);
    ASSERT_TRUE(tx.write_change_feed_entries());
    ASSERT_TRUE(tx.commit());
    auto empty = h.begin(true);
    ASSERT_TRUE(empty.write_change_feed_entries());
    ASSERT_TRUE(empty.commit());
  }
  d = feed("n", "d");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(std::get<0>(d[2]), 3u);
  // Still 3 after the empty transaction, which drew no stamp.
  EXPECT_EQ(counter("n", "d"), Versionstamp::from_u64(3).to_val());
}

// What a reader of the feed does with a kept difference: apply the stored
// operations to the record as written to get its previous version back.
TEST_P(ChangeFeedCommit, StoredPatchesLeadBackToThePreviousVersion) {
  // Each pair is a record before and after a change. Going back in the first one means refilling
  // `tags` with 2, 3 and 4, restoring the old name, adding `n` again and dropping `m`.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"tags":[1,2,3,4],"name":"a long name","n":{"x":1}})", R"({"tags":[1],"name":"a longer name","m":2})"},
      {R"({"rows":[[1,2],[3]],"t":"abc"})", R"({"rows":[[1,2,3,4],[]],"t":"xyz"})"},
  };
  int db = 0;
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(std::string(before) + " -> " + after);
    // Each case gets its own database, "d1" and "d2", so the feed read back holds just that case's
    // entry.
    const std::string name = "d" + std::to_string(++db);
    {
      auto tx = h.begin(true);
      tx.record_document_change("n", name, "t", thing("t", 1), DocumentValue(js(before)), DocumentValue(js(after)),
                                true);
      ASSERT_TRUE(tx.write_change_feed_entries());
      ASSERT_TRUE(tx.commit());
    }
    auto d = feed("n", name);
    ASSERT_EQ(d.size(), 1u);
    const TableMutation& m = std::get<2>(d[0]).mutations.at(0);
    ASSERT_EQ(m.kind, Kind::WriteWithPatch);
    EXPECT_TRUE(m.value.eq(js(after)));
    // Starts from the value in the entry, not from the JSON above, so both the stored value and
    // the stored operations have to survive the round trip.
    Value v = m.value;
    ASSERT_TRUE(sql::patch(v, sql::Operation::list_to_value(m.patches)));
    EXPECT_TRUE(v.eq(js(before))) << v.to_sql();
  }
}

TEST_P(ChangeFeedCommit, AnUnwritableRecordWritesNothing) {
  auto tx = h.begin(true);
  // A good record for table "a", which sorts ahead of the broken one in "b". It must not reach the
  // store when the later table fails.
  tx.record_document_change("n", "d", "a", thing("a", 1), DocumentValue(), DocumentValue(js("{}")), false);
  // A subquery that names a statement it does not hold cannot be stored.
  sql::Value broken(sql::Subquery{sql::Subquery::Kind::Select, sql::Value(), nullptr});
  tx.record_document_change("n", "d", "b", thing("b", 1), DocumentValue(), DocumentValue(std::move(broken)), false);
  auto r = tx.write_change_feed_entries();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Revision);
  // The commit itself succeeds, so the empty feed and missing counter show that the failed call
  // had put nothing into the transaction, not even the entry for "a".
  ASSERT_TRUE(tx.commit());
  EXPECT_TRUE(feed("n", "d").empty());
  EXPECT_FALSE(counter("n", "d"));

  // A name the key encoding refuses.
  auto bad = h.begin(true);
  // The length is given because a plain C string would end at the zero byte. That byte also ends
  // names inside keys, so the name cannot be encoded, and the error is Encode, where an unstorable
  // value gives Revision.
  bad.record_document_change(std::string("n\0", 2), "d", "a", thing("a", 1), DocumentValue(),
                             DocumentValue(js("{}")), false);
  r = bad.write_change_feed_entries();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Encode);
  ASSERT_TRUE(bad.cancel());
}

// Only the tests that read committed entries run on both backends; the recording and stored-form
// tests above are plain tests that need one store or none.
INSTANTIATE_TEST_SUITE_P(Backends, ChangeFeedCommit, ::testing::Values(Store::Rocksdb, Store::Veldrinkv),
                         [](const auto& info) { return store_name(info.param); });

}  // namespace
}  // namespace qlr::engine::kvs::test
