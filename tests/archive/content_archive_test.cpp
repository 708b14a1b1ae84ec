/*
 * Puts a content archive through shutdown, exceptions, concurrent reads and sudden process death,
 * and checks which operations still work afterwards. The archive keeps separate connections for
 * writing and reading, and the tests reach them by passing callbacks to write and read. Damage to
 * one side leaves the other usable, and close takes the reader first, then the writer. Failures
 * come back as results, and many checks compare their exact text, so rewording a message breaks
 * them. The last test forks a child that opens the same path and dies inside a transaction.
 */
#include "archive_test_support.h"

#include "platform/hash.h"
#include "ports/maintenance_records.h"

#include <functional>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace qlr::archive::testing {
namespace {

// Every operation of the archive, as one call each.
std::vector<std::pair<const char*, std::function<Result<void>(ContentArchive&)>>> all_operations() {
  // The operations return results of different types. This throws away the value and passes the
  // error on unchanged, so one loop can compare the same text for each.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return fail(r.error());
    return {};
  };
  // Each entry holds its own copy of drop. A capture by reference would point at a local that is
  // gone once this function returns.
  return {
      {"put", [=](ContentArchive& a) { return drop(a.put(test::as_bytes("x"), "t", node_owner(1))); }},
      {"get", [=](ContentArchive& a) { return drop(a.get("h")); }},
      {"exists", [=](ContentArchive& a) { return drop(a.exists("h")); }},
      {"release", [=](ContentArchive& a) { return drop(a.release(node_owner(1))); }},
      {"owners_page", [=](ContentArchive& a) { return drop(a.owners_page(std::nullopt, 1)); }},
      {"status", [=](ContentArchive& a) { return drop(a.status()); }},
      {"probe", [=](ContentArchive& a) { return drop(a.probe(ports::CompactionPolicy{})); }},
      {"compact", [=](ContentArchive& a) { return drop(a.compact()); }},
      {"verify", [=](ContentArchive& a) { return drop(a.verify()); }},
  };
}

TEST_F(ArchiveTest, AfterCloseEveryOperationIsRefusedAndCloseAgainSucceeds) {
  // Both pointers share one archive object, so using this copy shows that close changes the
  // archive itself and does not merely let go of one owner.
  std::shared_ptr<ContentArchive> other_copy = archive_;
  ASSERT_TRUE(archive_->close().has_value());
  for (auto& [name, op] : all_operations()) {
    SCOPED_TRACE(name);
    auto outcome = op(*other_copy);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(), "magasin : archive : fermée");
  }
  EXPECT_TRUE(archive_->close().has_value());
}

// Reads the first column of a pragma on the connection an operation lends.
std::int64_t pragma_on(sqlite::Connection& c, const char* name) {
  auto stmt = c.prepare(std::string("PRAGMA ") + name).value();
  EXPECT_EQ(stmt.step().value(), sqlite::Step::row);
  return stmt.column_int64(0);
}

// These settings belong to a connection, not to the database file, so each side is asked in turn.
// The callbacks use EXPECT because ASSERT expands to a bare return, which does not compile in a
// lambda returning Result<void>.
TEST_F(ArchiveTest, EachConnectionCarriesItsSettings) {
  ASSERT_TRUE(archive_->write([](sqlite::Connection& c) -> Result<void> {
    EXPECT_EQ(pragma_on(c, "synchronous"), 2);  // FULL
    EXPECT_EQ(pragma_on(c, "busy_timeout"), 5000);
    EXPECT_EQ(pragma_on(c, "query_only"), 0);
    return {};
  }).has_value());
  ASSERT_TRUE(archive_->read([](sqlite::Connection& c) -> Result<void> {
    EXPECT_EQ(pragma_on(c, "query_only"), 1);
    EXPECT_EQ(pragma_on(c, "busy_timeout"), 5000);
    return {};
  }).has_value());
}

TEST_F(ArchiveTest, ReadConnectionRefusesWrites) {
  auto outcome = archive_->read([](sqlite::Connection& c) -> Result<void> {
    auto done = c.exec("UPDATE counter SET value = 9");
    if (!done) return fail(PortError::store(done.error().text));
    return {};
  });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(store_text(outcome.error()), "attempt to write a readonly database");
  EXPECT_EQ(counter(), 0u);
}

// An exception thrown by the callback does not escape write. It comes back as an error that ends
// with the exception's text, and later writes are refused while reads go on.
TEST_F(ArchiveTest, FaultInAWritePoisonsTheWriterOnly) {
  auto aborted = archive_->write([](sqlite::Connection&) -> Result<void> {
    throw std::runtime_error("disque arraché");
  });
  ASSERT_FALSE(aborted.has_value());
  EXPECT_EQ(store_text(aborted.error()), "archive : écriture interrompue : disque arraché");

  auto later = archive_->put(test::as_bytes("x"), "t", node_owner(1));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(store_text(later.error()), "archive : connexion d'écriture perdue après une panique");
  EXPECT_TRUE(archive_->exists("h").has_value());

  // Close looks at the writer's lock before it shuts the reader, so a poisoned writer stops it
  // with the reader still open.
  auto closed = archive_->close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(store_text(closed.error()), "archive : fermeture, verrou écriture empoisonné");
  EXPECT_TRUE(archive_->exists("h").has_value());  // nothing was closed
}

TEST_F(ArchiveTest, FaultInAReadPoisonsTheReaderOnly) {
  auto aborted = archive_->read([](sqlite::Connection&) -> Result<void> {
    throw std::runtime_error("lecture arrachée");
  });
  ASSERT_FALSE(aborted.has_value());
  EXPECT_EQ(store_text(aborted.error()), "archive : lecture interrompue : lecture arrachée");
  auto later = archive_->exists("h");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(store_text(later.error()), "archive : connexion de lecture perdue après une panique");
  put("still writable", node_owner(1));
  auto closed = archive_->close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(store_text(closed.error()), "archive : fermeture, verrou lecture empoisonné");
}

TEST_F(ArchiveTest, ConnectionThatRefusesToCloseStaysUsable) {
  // An unfinished statement makes SQLite refuse to close its connection.
  sqlite::Statement held;
  // The statement is moved out of the callback and so outlives the read that lent the connection,
  // which keeps that connection busy when close is called.
  ASSERT_TRUE(archive_->read([&](sqlite::Connection& c) -> Result<void> {
    held = std::move(c.prepare("SELECT 1").value());
    return {};
  }).has_value());

  auto refused = archive_->close();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(store_text(refused.error()).starts_with("archive : fermeture de connexion : "))
      << refused.error();
  auto ref = put("after a refused close", node_owner(1));
  EXPECT_TRUE(archive_->get(ref.hash.as_str()).value().has_value());

  // Assigning an empty statement finalizes the held one, so the next close can succeed.
  held = sqlite::Statement();
  EXPECT_TRUE(archive_->close().has_value());
  EXPECT_EQ(archive_->exists(ref.hash.as_str()).error().to_string(),
            "magasin : archive : fermée");
}

TEST_F(ArchiveTest, WriterThatRefusesToCloseLeavesTheArchiveHalfClosed) {
  sqlite::Statement held;
  ASSERT_TRUE(archive_->write([&](sqlite::Connection& c) -> Result<void> {
    held = std::move(c.prepare("SELECT 1").value());
    return {};
  }).has_value());

  // The reader is already closed when the writer refuses, so reads report a closed archive while
  // writes go on. The later retry has only the writer left to close.
  ASSERT_FALSE(archive_->close().has_value());
  EXPECT_EQ(archive_->exists("h").error().to_string(), "magasin : archive : fermée");
  put("writes still run", node_owner(1));

  held = sqlite::Statement();
  EXPECT_TRUE(archive_->close().has_value());
  EXPECT_EQ(archive_->release(node_owner(1)).error().to_string(), "magasin : archive : fermée");
}

TEST_F(ArchiveTest, ReadsRunBesideAWriteAndSeeOnlyCommittedState) {
  const std::string bytes = "not yet committed";
  const std::string hash = platform::sha256_hex(bytes);
  // Starts as true, the failing answer, so a reader that never stored its result could not pass
  // the check at the end.
  bool seen_during_write = true;
  ASSERT_TRUE(archive_->write([&](sqlite::Connection& c) -> Result<void> {
    EXPECT_TRUE(c.exec("BEGIN IMMEDIATE").has_value());
    EXPECT_TRUE(c.exec("INSERT INTO blob (hash, media_type, size, content) VALUES ('" + hash +
                       "', 't', 1, x'00')")
                    .has_value());
    // Another thread reads while this write holds the writer; a read that
    // waited for the writer would never return here.
    std::thread reader([&] { seen_during_write = archive_->exists(hash).value(); });
    // Joining here keeps the whole read inside the open transaction. After the rollback the row
    // would be missing anyway and the test would prove nothing.
    reader.join();
    EXPECT_TRUE(c.exec("ROLLBACK").has_value());
    return {};
  }).has_value());
  EXPECT_FALSE(seen_during_write);
}

}  // namespace
}  // namespace qlr::archive::testing

namespace qlr::archive::testing {
namespace {

// A process that dies without closing: what put returned stays, a write
// that had not committed leaves nothing, and the file checks clean.
TEST_F(ArchiveTest, ProcessDeathKeepsCommittedPutsAndDropsTheRest) {
  // The archive is dropped before the fork because an open SQLite connection must not be carried
  // into a child process.
  archive_.reset();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The exit code tells the parent how far the child came: 2 for a failed open, 3 for a failed
  // put, 4 if write returned, 0 from inside the callback. _exit skips destructors, so the archive
  // is not closed on the way out.
  if (child == 0) {
    auto archive = ContentArchive::open(tmp_.path());
    if (!archive) ::_exit(2);
    if (!(*archive)->put(test::as_bytes("durable"), "t", node_owner(1))) ::_exit(3);
    (void)(*archive)->write([](sqlite::Connection& c) -> Result<void> {
      (void)c.exec("BEGIN IMMEDIATE");
      (void)c.exec("INSERT INTO blob VALUES ('half', 't', 0, x'')");
      (void)c.exec("UPDATE counter SET value = value + 1");
      ::_exit(0);  // dies inside the transaction
    });
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  reopen();
  EXPECT_TRUE(archive_->get(platform::sha256_hex("durable")).value().has_value());
  EXPECT_FALSE(archive_->exists("half").value());
  // The one put moved the counter from 0 to 1. Had the child's uncommitted increment survived, it
  // would read 2.
  EXPECT_EQ(counter(), 1u);
  EXPECT_TRUE(archive_->verify().value().empty());
}

}  // namespace
}  // namespace qlr::archive::testing
