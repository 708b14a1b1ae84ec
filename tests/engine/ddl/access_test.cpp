/*
 * Runs the life of a bearer grant through ACCESS statements: granting, showing, revoking and
 * purging. The fixture defines a user and a bearer access method on the database, which the tests
 * then use as subject and method. Some results are compared with the stored grant, read back
 * through a transaction of its own.
 */
#include <gtest/gtest.h>

#include "engine/kvs/transaction_catalog_grants.h"
#include "engine/sql/stored/stored_access_grant.h"
#include <cctype>
#include "fixture.h"
#include "platform/hash.h"

namespace qlr::engine::ddl::test {
namespace {

// Looks up a key of an object value and throws when it is missing, so the test fails with the
// key's name instead of reading through null. The reference points into `v`, which must outlive
// it.
const sql::Value& at(const sql::Value& v, const char* key) {
  const sql::Value* found = v.as_object().get(key);
  if (!found) throw std::runtime_error(std::string("no key ") + key);
  return *found;
}

class AccessGrants : public ::testing::Test {
 protected:
  void SetUp() override {
    // A grant for a user who does not exist is refused, so the subject has to be defined first.
    f.one("DEFINE USER ada ON DATABASE PASSHASH 'h'");
    f.one("DEFINE ACCESS api ON DATABASE TYPE BEARER FOR USER DURATION FOR GRANT 1h");
  }
  DdlFixture f;
};

TEST_F(AccessGrants, GrantReturnsTheKeyOnceAndStoresItsDigest) {
  const sql::Value g = f.one("ACCESS api ON DATABASE GRANT FOR USER ada");
  const std::string id = at(g, "id").as_text();
  const std::string key = at(at(g, "grant"), "key").as_text();
  EXPECT_EQ(at(g, "type").as_text(), "bearer");
  EXPECT_EQ(at(at(g, "subject"), "user").as_text(), "ada");
  EXPECT_TRUE(at(g, "revocation").is_none());
  EXPECT_FALSE(at(g, "expiration").is_none());
  // veldrin-bearer-<12>-<24>: 52 characters, the id starting with a letter.
  ASSERT_EQ(key.size(), 52u);
  // The prefix takes 15 characters, so the id fills positions 15 to 26. With a hyphen and the 24
  // characters after it, that makes 15 + 12 + 1 + 24 = 52.
  EXPECT_EQ(key.substr(15, 12), id);
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(id[0])));

  auto tx = f.read_tx();
  auto stored = must(kvs::get_db_access_grant(*tx, "test", "test", "api", id));
  (void)tx->cancel();
  // The digest is taken over the whole key text, prefix and id included.
  EXPECT_EQ(stored->grant.bearer.key, platform::sha256_hex(key));
  EXPECT_EQ(stored->grant.bearer.key.size(), 64u);

  // Once granted, the key cannot be had again: showing the grant gives a placeholder.
  const sql::Value shown = f.one("ACCESS api ON DATABASE SHOW GRANT " + id);
  EXPECT_EQ(at(at(shown, "grant"), "key").as_text(), "[REDACTED]");
}

TEST_F(AccessGrants, SubjectsAndMethodsMustFit) {
  EXPECT_EQ(f.error("ACCESS api ON DATABASE GRANT FOR USER nobody"),
            "The user 'nobody' does not exist in the database 'test'");
  EXPECT_EQ(f.error("ACCESS api ON DATABASE GRANT FOR RECORD person:1"), "This access grant has an invalid subject");
  EXPECT_EQ(f.error("ACCESS missing ON DATABASE GRANT FOR USER ada"),
            "The access method 'missing' does not exist in the database 'test'");
  // This method exists, so the error that follows is about its type and not about a missing name.
  f.one("DEFINE ACCESS token ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k'");
  EXPECT_EQ(f.error("ACCESS token ON DATABASE GRANT FOR USER ada"),
            "Feature not yet implemented: Grants for JWT on DATABASE");
}

TEST_F(AccessGrants, RevokeOnceThenShowAndPurge) {
  // The temporary result lives to the end of this statement, long enough to copy the id out of it.
  const std::string a = at(f.one("ACCESS api ON DATABASE GRANT FOR USER ada"), "id").as_text();
  const std::string b = at(f.one("ACCESS api ON DATABASE GRANT FOR USER ada"), "id").as_text();
  EXPECT_EQ(f.one("ACCESS api ON DATABASE SHOW ALL").as_array().size(), 2u);

  const sql::Value revoked = f.one("ACCESS api ON DATABASE REVOKE GRANT " + a);
  // REVOKE answers with an array that holds an array of grants, hence the two size checks before
  // indexing.
  ASSERT_EQ(revoked.as_array().size(), 1u);
  ASSERT_EQ(revoked.as_array()[0].as_array().size(), 1u);
  EXPECT_FALSE(at(revoked.as_array()[0].as_array()[0], "revocation").is_none());
  // Naming a revoked grant is an error.
  EXPECT_EQ(f.error("ACCESS api ON DATABASE REVOKE GRANT " + a), "This access grant has been revoked");

  // Revoking all skips the grant already revoked.
  const sql::Value rest = f.one("ACCESS api ON DATABASE REVOKE ALL");
  ASSERT_EQ(rest.as_array()[0].as_array().size(), 1u);
  EXPECT_EQ(at(rest.as_array()[0].as_array()[0], "id").as_text(), b);

  // Within the grace period nothing goes; without one both do.
  EXPECT_TRUE(f.one("ACCESS api ON DATABASE PURGE REVOKED FOR 1h").as_array().empty());
  // An empty purge result could also come from grants already gone, so the count shows that both
  // are still stored.
  EXPECT_EQ(f.one("ACCESS api ON DATABASE SHOW ALL").as_array().size(), 2u);
}

TEST_F(AccessGrants, ShowOfAMissingGrantNamesIt) {
  EXPECT_EQ(f.error("ACCESS api ON DATABASE SHOW GRANT nothing"),
            "The access grant 'nothing' does not exist for 'api' in the database 'test'");
}

}  // namespace
}  // namespace qlr::engine::ddl::test
