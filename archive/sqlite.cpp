#include "archive/sqlite.h"

#include <sqlite3.h>

#include <cerrno>
#include <utility>

#include "platform/line_text.h"
#include "platform/os_error.h"

namespace qlr::archive::sqlite {

namespace {

Failure sqlite_text(const char* text) { return Failure{std::string(platform::without_final_line_break(text))}; }

// A full disk reaches SQLite's words as "database or disk is full" (the
// failed write's errno is not kept then) or, where a file could not grow,
// as a plain I/O error: the system's text is added, so that the message
// says that space ran out.
Failure with_space_cause(Failure why, sqlite3* db, int code) {
  const int primary = code & 0xff;
  int err = 0;
  if (primary == SQLITE_FULL) err = ENOSPC;
  else if (primary == SQLITE_IOERR && db != nullptr) err = sqlite3_system_errno(db);
  if (err == ENOSPC || err == EFBIG) why.text += ": " + platform::system_error_text(err);
  return why;
}

Failure failure_of(sqlite3* db, int code) {
  // The connection's message is the most precise; it is only meaningful when
  // it belongs to this very code (the extended code may differ in its high bits).
  if (db != nullptr && (sqlite3_errcode(db) & 0xff) == (code & 0xff)) {
    return with_space_cause(sqlite_text(sqlite3_errmsg(db)), db, code);
  }
  return with_space_cause(sqlite_text(sqlite3_errstr(code)), nullptr, code);
}

}  // namespace

int archive_open_flags() {
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
}

std::size_t longest_database_path() {
  constexpr int kJournalSuffix = 8;
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->mxPathname <= kJournalSuffix) return 0;
  return static_cast<std::size_t>(vfs->mxPathname - kJournalSuffix);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::string& file, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Failure why = with_space_cause(sqlite_text(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), db, rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return fail(std::move(why));
  }
  // Extended codes make "database is locked" and friends precise in messages.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<void> Connection::close() {
  if (db_ == nullptr) return {};
  // sqlite3_close (not _v2) refuses while statements are open and leaves the
  // connection usable, which is what a caller that puts it back needs.
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) return fail(failure_of(db_, rc));
  db_ = nullptr;
  return {};
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return fail(failure_of(db_, rc));
  return {};
}

Result<void> Connection::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Failure why = with_space_cause(sqlite_text(message != nullptr ? message : sqlite3_errstr(rc)), db_, rc);
    sqlite3_free(message);
    return fail(std::move(why));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(failure_of(db_, rc));
  }
  if (stmt == nullptr) return fail(Failure{"empty statement"});
  return Statement(db_, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::last_error() const { return sqlite_text(sqlite3_errmsg(db_)).text; }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Failure Statement::failure(int code) const { return failure_of(db_, code); }

Result<void> Statement::bind_text(int index, std::string_view text) {
  // SQLite binds NULL for a null pointer, and an empty view may carry one:
  // an empty text must stay a text (the columns are NOT NULL).
  const char* data = text.data() != nullptr ? text.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(failure(rc));
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return fail(failure(rc));
  return {};
}

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  int rc = bytes.empty()
               ? sqlite3_bind_zeroblob(stmt_, index, 0)
               : sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) return fail(failure(rc));
  return {};
}

Result<Step> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::row;
  if (rc == SQLITE_DONE) return Step::done;
  return fail(failure(rc));
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace qlr::archive::sqlite
