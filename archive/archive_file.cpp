/*
 * Opens SQLite connections on the archive's file, creating and stamping its schema when the file
 * is fresh. A folder goes through archive_file_path to become a file path, which the two open
 * functions then take. The write path reads the identity numbers held in the file, builds the
 * schema or refuses the file on them, then sets WAL and synchronisation. The read path does none
 * of that, so it relies on a write connection having prepared the file before. Errors come back as
 * store errors whose text starts with "archive : ".
 */
#include "archive/archive_file.h"

#include "archive/content_archive.h"
#include "archive/sqlite.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace qlr::archive {

namespace fs = std::filesystem;

namespace {

// Sent as one text; the leading line feed and the layout are part of what a
// fresh file records in sqlite_schema, so they stay exactly as they are.
constexpr std::string_view kSchemaBatch =
    "\n"
    "CREATE TABLE counter (\n"
    "    name TEXT NOT NULL PRIMARY KEY,\n"
    "    value INTEGER NOT NULL CHECK (value >= 0)\n"
    ") WITHOUT ROWID;\n"
    "INSERT INTO counter (name, value) VALUES ('blobs', 0);\n"
    "CREATE TABLE blob (\n"
    "    hash TEXT NOT NULL PRIMARY KEY,\n"
    "    media_type TEXT NOT NULL,\n"
    "    size INTEGER NOT NULL CHECK (size >= 0),\n"
    "    content BLOB NOT NULL\n"
    ");\n"
    "CREATE TABLE blob_owner (\n"
    "    hash TEXT NOT NULL,\n"
    "    owner TEXT NOT NULL,\n"
    "    PRIMARY KEY (hash, owner)\n"
    ") WITHOUT ROWID;\n"
    "CREATE INDEX blob_owner_by_owner ON blob_owner (owner, hash);\n";

// SQLite's answer to "PRAGMA auto_vacuum" for the INCREMENTAL mode.
constexpr std::int64_t kIncrementalVacuum = 2;

std::string display(const fs::path& path) { return path.string(); }

// Turns a bare SQLite failure into a port error carrying the label, so the user reads which stage
// failed.
Result<void> step(std::string_view label, sqlite::Result<void> outcome) {
  if (!outcome) return fail(archive_step_error(label, outcome.error()));
  return {};
}

Result<void> set_pragma(sqlite::Connection& c, std::string_view label, std::string_view name,
                        std::string_view value_sql) {
  std::string sql = "PRAGMA ";
  sql += name;
  sql += " = ";
  sql += value_sql;
  return step(label, c.exec(sql));
}

Result<void> set_text_pragma(sqlite::Connection& c, std::string_view label,
                             std::string_view name, std::string_view value) {
  // Only fixed words ever reach here; the quoting is the pragma syntax, not escaping.
  std::string literal = "'";
  literal += value;
  literal += "'";
  return set_pragma(c, label, name, literal);
}

Result<void> set_int_pragma(sqlite::Connection& c, std::string_view label,
                            std::string_view name, std::int64_t value) {
  return set_pragma(c, label, name, std::to_string(value));
}

// Runs a statement and reads column 0 of its first row as an integer.
Result<std::int64_t> read_integer(sqlite::Connection& c, std::string_view label,
                                  std::string_view sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(archive_step_error(label, stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(archive_step_error(label, row.error()));
  // A statement that ends without a row is an error too, so callers never mistake an absent value
  // for 0.
  if (*row != sqlite::Step::row) {
    return fail(archive_step_error(label, sqlite::Failure{"aucune ligne"}));
  }
  return stmt->column_int64(0);
}

Result<std::int32_t> read_int_pragma(sqlite::Connection& c, std::string_view label,
                                     std::string_view name) {
  std::string sql = "PRAGMA ";
  sql += name;
  auto value = QLR_TRY(read_integer(c, label, sql));
  return static_cast<std::int32_t>(value);
}

// Rolls back an abandoned transaction; the original failure is what matters.
void roll_back(sqlite::Connection& c) { (void)c.exec("ROLLBACK"); }

}  // namespace

// With the label "passage en WAL" and the failure text "aucune ligne", this gives "archive :
// passage en WAL : aucune ligne".
PortError archive_step_error(std::string_view label, const sqlite::Failure& failure) {
  std::string text = "archive : ";
  text += label;
  text += " : ";
  text += failure.text;
  return PortError::store(std::move(text));
}

PortError not_an_archive(const fs::path& file) {
  return PortError::store("archive : " + display(file) +
                          " n'est pas une archive de Quorin, refusé");
}

// The file name and its separator take 16 bytes, so a file path limit of 512 would leave 496 for
// the folder. The comparison keeps the unsigned subtraction from wrapping to a huge length when
// the limit is shorter than the name.
std::size_t longest_archive_folder_path() {
  const std::size_t file = sqlite::longest_database_path();
  const std::size_t name = 1 + kArchiveFileName.size();  // "/archive.sqlite3"
  return file > name ? file - name : 0;
}

Result<fs::path> archive_file_path(const fs::path& directory) {
  // The folder itself, never its parents: on a medium gone, they would be
  // made on whatever disk lies under its mount point.
  std::error_code ec;
  // A folder that already exists is no error: the call then returns false and leaves ec clear,
  // which is why ec is tested and not the result.
  fs::create_directory(directory, ec);
  if (ec) {
    return fail(PortError::store("archive : création de " + display(directory) + " : " +
                                 ec.message()));
  }
  fs::path file = directory / kArchiveFileName;
  // symlink_status looks at the link itself, so a dangling link is refused as well. A lookup that
  // fails, as for a file not yet made, passes on to the opening.
  auto status = fs::symlink_status(file, ec);
  if (!ec && fs::is_symlink(status)) {
    return fail(PortError::store("archive : " + display(file) +
                                 " est un lien symbolique, refusé"));
  }
  return file;
}

Result<sqlite::Connection> open_connection(const fs::path& file) {
  auto opened = sqlite::Connection::open(file.string(), sqlite::archive_open_flags());
  if (!opened) {
    return fail(PortError::store("archive : ouverture de " + display(file) + " : " +
                                 opened.error().text));
  }
  sqlite::Connection connection = std::move(*opened);
  // Set before the first statement, so that even the identity reads wait for another connection's
  // lock instead of failing at once.
  QLR_TRY_VOID(step("réglage du garde-fou de verrou",
                    connection.set_busy_timeout(ARCHIVE_BUSY_TIMEOUT_MS)));
  return connection;
}

// The comparison ignores ASCII case: "WAL" passes, while "delete" already fails on its length of 6
// against 3.
Result<void> check_wal_answer(std::string_view answer) {
  constexpr std::string_view wal = "wal";
  bool same = answer.size() == wal.size();
  for (std::size_t i = 0; same && i < wal.size(); ++i) {
    char ch = answer[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    same = ch == wal[i];
  }
  if (!same) {
    return fail(PortError::store("archive : WAL refusé par le système de fichiers (mode " +
                                 std::string(answer) + ")"));
  }
  return {};
}

// Expects a file whose two identity numbers are both 0. That also describes a foreign database
// nobody stamped, so one holding any schema object is refused before anything is written to it.
Result<void> create_schema(sqlite::Connection& c, const fs::path& file) {
  auto objects = QLR_TRY(read_integer(c, "inventaire du fichier",
                                      "SELECT count(*) FROM sqlite_schema"));
  if (objects != 0) return fail(not_an_archive(file));

  // Must precede the first table: SQLite fixes the vacuum mode at creation.
  constexpr std::string_view vacuum_label = "réglage de la récupération d'espace";
  QLR_TRY_VOID(set_text_pragma(c, vacuum_label, "auto_vacuum", "INCREMENTAL"));
  // A file that already has pages (a database emptied of its tables, a header
  // written by a tool) silently keeps its old mode until it is rebuilt, and
  // compaction would then never give space back. With no schema object the
  // rebuild is immediate.
  if (QLR_TRY(read_integer(c, vacuum_label, "PRAGMA auto_vacuum")) != kIncrementalVacuum) {
    // VACUUM cannot run inside a transaction, so it has to come before the BEGIN below.
    QLR_TRY_VOID(step(vacuum_label, c.exec("VACUUM")));
  }

  // IMMEDIATE takes the write lock here, so a competing writer shows up now and not halfway
  // through the tables.
  QLR_TRY_VOID(step("création du schéma", c.exec("BEGIN IMMEDIATE")));
  auto body = [&]() -> Result<void> {
    QLR_TRY_VOID(step("création du schéma", c.exec(std::string(kSchemaBatch))));
    // The identity is written in the same transaction as the tables. A run cut short leaves both
    // numbers at 0 and no table, which the next write opening takes for a fresh file.
    QLR_TRY_VOID(set_int_pragma(c, "écriture de l'identité du fichier", "application_id",
                                ARCHIVE_APPLICATION_ID));
    QLR_TRY_VOID(set_int_pragma(c, "écriture de la version du fichier", "user_version",
                                ARCHIVE_SCHEMA_VERSION));
    // The commit is part of the body, so its failure leads to the rollback below like any other.
    return step("validation du schéma", c.exec("COMMIT"));
  };
  auto outcome = body();
  if (!outcome) roll_back(c);
  return outcome;
}

Result<sqlite::Connection> open_write_connection(const fs::path& file) {
  auto connection = QLR_TRY(open_connection(file));
  auto application_id =
      QLR_TRY(read_int_pragma(connection, "lecture de l'identité du fichier", "application_id"));
  auto user_version =
      QLR_TRY(read_int_pragma(connection, "lecture de la version du fichier", "user_version"));

  // Both numbers are 0 in a new SQLite file. If just one is set, the file goes to the checks
  // below: identity 0 with version 3 is refused as not an archive.
  if (application_id == 0 && user_version == 0) {
    QLR_TRY_VOID(create_schema(connection, file));
  } else if (application_id != ARCHIVE_APPLICATION_ID) {
    return fail(not_an_archive(file));
  } else if (user_version != ARCHIVE_SCHEMA_VERSION) {
    return fail(PortError::store("archive : " + display(file) + " est au schéma " +
                                 std::to_string(user_version) +
                                 ", cette version de Quorin lit le schéma " +
                                 std::to_string(ARCHIVE_SCHEMA_VERSION)));
  }

  {
    constexpr std::string_view label = "passage en WAL";
    // Switching to WAL writes to the file, so it comes after the checks that refuse a foreign one.
    // SQLite may keep the old mode without reporting an error, hence the check of the mode it
    // answers with.
    auto stmt = connection.prepare("PRAGMA journal_mode = WAL");
    if (!stmt) return fail(archive_step_error(label, stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(archive_step_error(label, row.error()));
    if (*row != sqlite::Step::row) {
      return fail(archive_step_error(label, sqlite::Failure{"aucune ligne"}));
    }
    QLR_TRY_VOID(check_wal_answer(stmt->column_text(0)));
  }
  // Unlike the WAL mode, this setting is not stored in the file, so each write connection sets it
  // again. FULL syncs the log at every commit.
  QLR_TRY_VOID(set_text_pragma(connection, "réglage de la synchronisation", "synchronous",
                               "FULL"));
  return connection;
}

Result<sqlite::Connection> open_read_connection(const fs::path& file) {
  auto connection = QLR_TRY(open_connection(file));
  QLR_TRY_VOID(set_int_pragma(connection, "réglage de la lecture seule", "query_only", 1));
  return connection;
}

}  // namespace qlr::archive
