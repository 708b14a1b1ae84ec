// Record references: the keys kept under the referenced record, moved when
// a reference changes, and the ON DELETE behaviours.
#include <gtest/gtest.h>

#include "engine/cnf/capabilities.h"
#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

// Checks reference keys by counting what is stored under the referenced record after each write to
// the referencing one. Most tests first call allow_references, which copies the fixture's
// capabilities, enables all experimental targets and installs the copy through a child context.
// This has to come before the writes, because without the capability a REFERENCE field stores no
// key. The later tests go on to what those keys drive: the ON DELETE behaviours and record::refs.
void allow_references(DocFixture& f) {
  cnf::Capabilities caps = f.context()->capabilities();
  caps.allow_experimental = cnf::Targets<cnf::ExperimentalTarget>::all();
  dbs::Context c = f.child();
  c.replace_capabilities(std::make_shared<const cnf::Capabilities>(std::move(caps)));
  f.set_context(std::move(c));
}

// Counts the reference keys under one record, whichever table or field they come from, up to the
// limit of 100.
size_t refs(DocFixture& f, std::string_view tb, const sql::Id& id) {
  auto r = f.must(key::ref_range_id("test", "test", tb, id));
  return f.must(f.tx().keys({r.start, r.end}, 100)).size();
}

// The count for person:a goes from 1 to 0 as that for person:b goes from 0 to 1, so a stale key
// would show at once. Setting NONE removes the last key without adding another.
TEST(DocReferences, ChangingAReferenceMovesItsKey) {
  DocFixture f;
  allow_references(f);
  f.run("DEFINE FIELD author ON post TYPE option<record<person>> REFERENCE; CREATE person:a; CREATE person:b");
  f.one("CREATE post:1 SET author = person:a");
  EXPECT_EQ(refs(f, "person", sql::Id::string("a")), 1u);
  f.one("UPDATE post:1 SET author = person:b");
  EXPECT_EQ(refs(f, "person", sql::Id::string("a")), 0u);
  EXPECT_EQ(refs(f, "person", sql::Id::string("b")), 1u);
  f.one("UPDATE post:1 SET author = NONE");
  EXPECT_EQ(refs(f, "person", sql::Id::string("b")), 0u);
}

TEST(DocReferences, ArrayElementsMoveTheirKeys) {
  DocFixture f;
  allow_references(f);
  f.run("DEFINE FIELD likes ON post TYPE array<record<person>>; "
        "DEFINE FIELD likes[*] ON post TYPE record<person> REFERENCE; "
        "CREATE person:a; CREATE person:b; CREATE person:c");
  f.one("CREATE post:1 SET likes = [person:a, person:b]");
  EXPECT_EQ(refs(f, "person", sql::Id::string("a")), 1u);
  // Only element 0 changes, so the key for person:a is replaced by one for person:c while
  // person:b, still at index 1, keeps its own.
  f.one("UPDATE post:1 SET likes[0] = person:c");
  EXPECT_EQ(refs(f, "person", sql::Id::string("a")), 0u);
  EXPECT_EQ(refs(f, "person", sql::Id::string("c")), 1u);
  EXPECT_EQ(refs(f, "person", sql::Id::string("b")), 1u);
}

// Each strategy has its own table and its own person, so one DELETE cannot set off another's
// behaviour. REJECT fails the statement, CASCADE deletes b:1 too, and UNSET keeps c:1 but drops
// its field.
TEST(DocReferences, OnDeleteStrategies) {
  DocFixture f;
  allow_references(f);
  f.run("DEFINE FIELD keep ON a TYPE option<record<person>> REFERENCE ON DELETE REJECT;"
        "DEFINE FIELD gone ON b TYPE option<record<person>> REFERENCE ON DELETE CASCADE;"
        "DEFINE FIELD unset ON c TYPE option<record<person>> REFERENCE ON DELETE UNSET;"
        "CREATE person:1; CREATE person:2; CREATE person:3");
  f.run("CREATE a:1 SET keep = person:1; CREATE b:1 SET gone = person:2; CREATE c:1 SET unset = person:3");
  EXPECT_EQ(f.one("DELETE person:1"),
            "ERR: Cannot delete `person:1` as it is referenced by `a:1` with an ON DELETE REJECT clause");
  EXPECT_EQ(f.one("DELETE person:2"), "[]");
  EXPECT_EQ(f.stored("b:1"), "NONE");
  EXPECT_EQ(f.one("DELETE person:3"), "[]");
  EXPECT_EQ(f.stored("c:1"), "{ id: c:1 }");
  // Unsetting the field must also remove its key, so that nothing stays behind under the deleted
  // person:3.
  EXPECT_EQ(refs(f, "person", sql::Id(3)), 0u);
}

// allow_references is left out on purpose here: the definition and the CREATE are the same as in
// the first test, where the count is 1.
TEST(DocReferences, NothingWithoutTheCapability) {
  DocFixture f;
  f.run("DEFINE FIELD author ON post TYPE option<record<person>> REFERENCE; CREATE person:a");
  f.one("CREATE post:1 SET author = person:a");
  EXPECT_EQ(refs(f, "person", sql::Id::string("a")), 0u);
}

TEST(DocReferences, RecordRefsListsTheReferencingRecords) {
  DocFixture f;
  allow_references(f);
  f.run("DEFINE FIELD author ON post TYPE option<record<person>> REFERENCE; "
        "DEFINE FIELD likes ON post TYPE array<record<person>>; "
        "DEFINE FIELD likes[*] ON post TYPE record<person> REFERENCE; "
        "DEFINE FIELD editor ON note TYPE option<record<person>> REFERENCE; "
        "CREATE person:a; CREATE person:b");
  f.run("CREATE post:1 SET author = person:a; CREATE post:2 SET likes = [person:a, person:b]; "
        "CREATE note:1 SET editor = person:a");
  // With no further arguments the list covers all tables and fields. A table name and then a field
  // name narrow it: three records, then two, then one.
  EXPECT_EQ(f.one("SELECT VALUE record::refs(id) FROM ONLY person:a"), "[note:1, post:1, post:2]");
  EXPECT_EQ(f.one("SELECT VALUE record::refs(id, 'post') FROM ONLY person:a"), "[post:1, post:2]");
  EXPECT_EQ(f.one("SELECT VALUE record::refs(id, 'post', 'author') FROM ONLY person:a"), "[post:1]");
  // The keys come from likes[*], yet asking for likes finds them.
  EXPECT_EQ(f.one("SELECT VALUE record::refs(id, 'post', 'likes') FROM ONLY person:b"), "[post:2]");  // through every element
  EXPECT_EQ(f.one("SELECT VALUE id.refs('note') FROM ONLY person:a"), "[note:1]");
  // A record that was never created gives an empty list, not an error.
  EXPECT_EQ(f.one("SELECT VALUE record::refs(person:nobody) FROM ONLY person:a"), "[]");
  // '(' is not a field name. Searching backwards from position 0 can match only at the very start,
  // so this checks for the error prefix without fixing the message.
  EXPECT_NE(f.one("SELECT VALUE record::refs(id, 'post', '(') FROM ONLY person:a").rfind("ERR: ", 0), std::string::npos);
}

}  // namespace
}  // namespace qlr::engine::doc::test
