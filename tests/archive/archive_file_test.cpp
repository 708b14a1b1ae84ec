/*
 * Checks what opening an archive does to whatever already sits at its file path: nothing, an empty
 * database, a foreign database, plain text or a symbolic link. Most tests prepare the file through
 * a raw SQLite connection, open it through ContentArchive, then look at the returned error or read
 * the file back raw. The raw connection is closed before the archive opens, so the archive meets a
 * settled file. Error texts are compared in full wherever the system does not supply part of them.
 */
#include "archive/archive_file.h"

#include "archive/content_archive.h"
#include "archive/sqlite.h"
#include "platform/hash.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qlr::archive {
namespace {

namespace fs = std::filesystem;

// Uses the archive's own open flags but goes round its identity checks, so a test can build or
// inspect a file that ContentArchive::open would refuse. It also creates the file when there is
// none, which the refusal cases rely on.
sqlite::Connection raw_open(const fs::path& file) {
  auto c = sqlite::Connection::open(file.string(), sqlite::archive_open_flags());
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Steps once and reads the first column of the first row. A query that yields no row fails the
// expectation, so a missing counter row is not mistaken for a zero.
std::int64_t query_int(sqlite::Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row == sqlite::Step::row) << sql;
  return stmt->column_int64(0);
}

std::string query_text(sqlite::Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row == sqlite::Step::row) << sql;
  return stmt->column_text(0);
}

// An error of another kind comes back as a marked text instead of an empty one, so a failed
// comparison shows which error really arrived.
std::string store_text(const PortError& e) {
  auto* store = e.get_if<PortError::Store>();
  return store != nullptr ? store->text : "<not a store error: " + e.to_string() + ">";
}

// Pins the file format as it lies on disk: identity, vacuum mode, journal mode and the exact
// schema text. Changing one of them affects archives that already exist, so it should fail here
// first.
TEST(ArchiveFile, FreshFileGetsSchemaIdentityAndSettings) {
  test::TempDir tmp;
  fs::path dir = tmp / "a/b/archive";
  // The archive makes its own folder, never the parents.
  fs::create_directories(dir.parent_path());
  {
    // The scope closes the archive before the raw connection reads the file.
    auto archive = ContentArchive::open(dir);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    ASSERT_TRUE((*archive)->close().has_value());
  }
  fs::path file = dir / "archive.sqlite3";
  ASSERT_TRUE(fs::is_regular_file(file));

  auto c = raw_open(file);
  EXPECT_EQ(query_int(c, "PRAGMA application_id"), 0x514E5241);
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 1);
  EXPECT_EQ(query_int(c, "PRAGMA auto_vacuum"), 2);  // INCREMENTAL
  // SQLite records WAL mode in the database itself, so a connection that did not ask for it sees
  // it too.
  EXPECT_EQ(query_text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(c, "SELECT value FROM counter WHERE name = 'blobs'"), 0);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM counter"), 1);
  // SQLite keeps the statement's text, line breaks and indentation included, so even a change of
  // layout in the schema source shows up here.
  EXPECT_EQ(query_text(c, "SELECT sql FROM sqlite_schema WHERE name = 'blob_owner'"),
            "CREATE TABLE blob_owner (\n"
            "    hash TEXT NOT NULL,\n"
            "    owner TEXT NOT NULL,\n"
            "    PRIMARY KEY (hash, owner)\n"
            ") WITHOUT ROWID");
  EXPECT_EQ(query_text(c, "SELECT sql FROM sqlite_schema WHERE name = 'blob_owner_by_owner'"),
            "CREATE INDEX blob_owner_by_owner ON blob_owner (owner, hash)");
  // 3 tables, the owner index and the key index of the rowid table `blob`.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM sqlite_schema"), 5);

  // A second open accepts the file as it is: a schema written again would
  // reset the counter.
  ASSERT_TRUE(c.exec("UPDATE counter SET value = 7").has_value());
  ASSERT_TRUE(c.close().has_value());
  auto again = ContentArchive::open(dir);
  ASSERT_TRUE(again.has_value()) << again.error();
  auto status = (*again)->status();
  ASSERT_TRUE(status.has_value());
  // No blob was ever put, so counting rows would give 0. The 7 shows both that status() reads the
  // stored counter and that the second open left it alone.
  EXPECT_EQ(status->blobs, 7u);
}

// Emptiness is judged by content, not by file size: no schema object and both identity numbers at
// 0 mean a fresh file, even when it already has pages.
TEST(ArchiveFile, EmptyDatabasesAreTreatedAsFreshWithIncrementalVacuum) {
  struct Case {
    const char* name;
    const char* prepare;  // run by a plain connection before the archive opens; null: none
  };
  // An emptied database has pages already, so the vacuum mode set before the
  // first table would not take by itself.
  const Case cases[] = {{"zero-length file", nullptr},
                        {"database emptied of its tables", "CREATE TABLE t (x); DROP TABLE t;"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    fs::path file = tmp / "archive.sqlite3";
    std::ofstream(file).close();
    // Creating and dropping a table leaves a valid database header with nothing in it. The
    // zero-length case skips this step and stays at 0 bytes.
    if (c.prepare != nullptr) {
      auto raw = raw_open(file);
      ASSERT_TRUE(raw.exec(c.prepare).has_value());
      ASSERT_TRUE(raw.close().has_value());
    }
    auto archive = ContentArchive::open(tmp.path());
    ASSERT_TRUE(archive.has_value()) << archive.error();
    auto status = (*archive)->status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->blobs, 0u);
    ASSERT_TRUE((*archive)->close().has_value());

    auto raw = raw_open(file);
    EXPECT_EQ(query_int(raw, "PRAGMA auto_vacuum"), 2);  // INCREMENTAL
    EXPECT_EQ(query_int(raw, "PRAGMA application_id"), 0x514E5241);
  }
}

// The identity written into a file before the archive opens it, and the end of the message that
// must refuse it.
struct Refusal {
  const char* name;
  std::int64_t application_id;
  std::int64_t user_version;
  bool with_table;
  std::string expected_tail;  // after "archive : <file>"
};

// A refused file must come out exactly as it went in, since it may be another program's data.
TEST(ArchiveFile, ForeignFilesAreRefusedAndKept) {
  const std::string not_ours = " n'est pas une archive de Quorin, refusé";
  // Each row differs from an acceptable file in one respect. The first two depart from the fresh
  // state (0, 0, no table) by a table or by a version; the third has the right version under
  // another application id; the last has the right id at version 2 and gets a message naming both
  // schema versions.
  const Refusal cases[] = {
      {"schema object in an unmarked file", 0, 0, true, not_ours},
      {"unmarked file with a version", 0, 3, false, not_ours},
      {"another application", 42, 1, false, not_ours},
      {"our file at another schema", 0x514E5241, 2, false,
       " est au schéma 2, cette version de Quorin lit le schéma 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    fs::path file = tmp / "archive.sqlite3";
    {
      auto raw = raw_open(file);
      if (c.with_table) {
        ASSERT_TRUE(raw.exec("CREATE TABLE mine (x INTEGER)").has_value());
      }
      ASSERT_TRUE(raw.exec("PRAGMA application_id = " + std::to_string(c.application_id))
                      .has_value());
      ASSERT_TRUE(raw.exec("PRAGMA user_version = " + std::to_string(c.user_version))
                      .has_value());
      ASSERT_TRUE(raw.close().has_value());
    }
    auto archive = ContentArchive::open(tmp.path());
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(store_text(archive.error()), "archive : " + file.string() + c.expected_tail);

    auto raw = raw_open(file);
    EXPECT_EQ(query_int(raw, "PRAGMA application_id"), c.application_id);
    EXPECT_EQ(query_int(raw, "PRAGMA user_version"), c.user_version);
    EXPECT_EQ(query_int(raw, "SELECT count(*) FROM sqlite_schema"), c.with_table ? 1 : 0);
    // WAL mode would have stayed in the file, so "delete" shows that the refusal comes before the
    // switch of journal mode.
    EXPECT_EQ(query_text(raw, "PRAGMA journal_mode"), "delete");
  }
}

// Repeats the refusal on a file made by a separate program, so it does not rest on the connection
// wrapper that the other tests share with the archive.
TEST(ArchiveFile, FileMadeByTheSqliteToolWithAnotherApplicationIdIsRefused) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the sqlite3 tool is not installed";
  }
  test::TempDir tmp;
  fs::path file = tmp / "archive.sqlite3";
  std::string command = "sqlite3 '" + file.string() +
                        "' 'PRAGMA application_id = 1234; CREATE TABLE t (x);' >/dev/null 2>&1";
  // A failed command would leave no marked file, and the archive would then open a fresh one, so
  // the exit status is checked first.
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto archive = ContentArchive::open(tmp.path());
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(store_text(archive.error()),
            "archive : " + file.string() + " n'est pas une archive de Quorin, refusé");
}

// SQLite does not read the file when it opens it. The 4096 bytes without a database header are
// noticed at the first query, which is why the message names the identity read and not the
// opening.
TEST(ArchiveFile, FileThatIsNotSqliteFailsAtTheIdentityRead) {
  test::TempDir tmp;
  std::ofstream(tmp / "archive.sqlite3") << std::string(4096, 'x');
  auto archive = ContentArchive::open(tmp.path());
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(store_text(archive.error()),
            "archive : lecture de l'identité du fichier : file is not a database");
}

// A check that follows the link would find nothing at a dangling one and take the path for free,
// so the link itself has to be examined.
TEST(ArchiveFile, SymbolicLinkAtTheFilePathIsRefusedEvenWhenDangling) {
  test::TempDir tmp;
  fs::path file = tmp / "archive.sqlite3";
  fs::create_symlink(tmp / "nowhere.sqlite3", file);
  auto archive = ContentArchive::open(tmp.path());
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(store_text(archive.error()),
            "archive : " + file.string() + " est un lien symbolique, refusé");
  // Had SQLite opened the path through the link, it would have created the target.
  EXPECT_FALSE(fs::exists(tmp / "nowhere.sqlite3"));
}

// A plain file stands where the parent folder should be, so the folder cannot be made. The
// system's own reason ends the message and varies by platform, hence the comparison of the
// beginning alone.
TEST(ArchiveFile, DirectoryThatCannotBeCreatedIsReported) {
  test::TempDir tmp;
  std::ofstream(tmp / "plain").close();
  auto archive = ContentArchive::open(tmp / "plain/archive");
  ASSERT_FALSE(archive.has_value());
  EXPECT_TRUE(store_text(archive.error())
                  .starts_with("archive : création de " + (tmp / "plain/archive").string() +
                               " : "))
      << archive.error();
}

// When SQLite cannot switch to WAL it reports the mode still in force instead of an error, so the
// answer has to be read. Letter case does not matter, and the refusal repeats the mode received.
TEST(ArchiveFile, JournalModeAnswer) {
  EXPECT_TRUE(check_wal_answer("wal").has_value());
  EXPECT_TRUE(check_wal_answer("WAL").has_value());
  auto refused = check_wal_answer("delete");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(store_text(refused.error()),
            "archive : WAL refusé par le système de fichiers (mode delete)");
}

// SQLite hands a trigger's message back as written; one that ends with a
// line break loses it, whichever call reports it.
TEST(ArchiveFile, ASqliteMessageEndingWithALineBreakLosesIt) {
  test::TempDir tmp;
  auto c = raw_open(tmp / "essai.sqlite3");
  // The C++ escape puts a real line break into the SQL literal, followed by a space. Both must go,
  // leaving "ligne refusée".
  ASSERT_TRUE(c.exec("CREATE TABLE t(x);"
                     "CREATE TRIGGER refus BEFORE INSERT ON t BEGIN"
                     " SELECT RAISE(ABORT, 'ligne refusée\n '); END;"));
  auto by_exec = c.exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(by_exec);
  EXPECT_EQ(by_exec.error().text, "ligne refusée");
  // Preparing succeeds because the trigger runs only when the statement is stepped, so this path
  // reports the message through step() and not through exec().
  auto stmt = c.prepare("INSERT INTO t VALUES (2)");
  ASSERT_TRUE(stmt);
  auto by_step = stmt->step();
  ASSERT_FALSE(by_step);
  EXPECT_EQ(by_step.error().text, "ligne refusée");
}

// Opening checks the identity of the file, not the presence of each table, so the damage surfaces
// at the first statement that needs the missing table.
TEST(ArchiveFile, MissingTableShowsAtFirstUseAndTheFailedPutLeavesNothing) {
  test::TempDir tmp;
  fs::path file = tmp / "archive.sqlite3";
  // The archive is a temporary and is gone at the end of this statement, before the raw connection
  // drops the table.
  ASSERT_TRUE(ContentArchive::open(tmp.path()).has_value());
  {
    auto raw = raw_open(file);
    ASSERT_TRUE(raw.exec("DROP TABLE blob_owner").has_value());
    ASSERT_TRUE(raw.close().has_value());
  }
  auto archive = ContentArchive::open(tmp.path());
  ASSERT_TRUE(archive.has_value()) << archive.error();
  const std::string bytes = "payload";
  // The put gets as far as linking the blob to its owner. Its earlier writes share one transaction
  // with that link, so they must not outlive the failure.
  auto put = (*archive)->put(test::as_bytes(bytes), "text/plain", model::StreamId::profile());
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(store_text(put.error()),
            "archive : rattachement d'un contenu à son agrégat : no such table: blob_owner");
  // The blob row and the counter of the rolled-back put are gone with it.
  auto exists = (*archive)->exists(platform::sha256_hex(bytes));
  ASSERT_TRUE(exists.has_value());
  EXPECT_FALSE(*exists);
  auto status = (*archive)->status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->blobs, 0u);
}

}  // namespace
}  // namespace qlr::archive
