// A thin owning layer over the SQLite C API for the archive: one connection,
// one prepared statement, errors as SQLite's own English texts. The archive's
// step labels are added by the callers; this layer knows nothing of them.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qlr::archive::sqlite {

// SQLite's explanation of a failed call (sqlite3_errmsg or sqlite3_errstr),
// without a line break (and the spaces around it) it may end with.
struct Failure {
  std::string text;
};

template <class T>
using Result = qlr::Result<T, Failure>;

class Statement;

// An open connection. Not thread safe: the archive keeps each connection
// behind its own lock (the connections are opened without SQLite's mutex).
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes a connection that is still open, ignoring the outcome; callers
  // that must know whether the close worked call `close` first.
  ~Connection();

  // sqlite3_open_v2 with the given flags. A failed open releases the handle.
  static Result<Connection> open(const std::string& file, int flags);

  bool is_open() const { return db_ != nullptr; }

  // Closes the connection. On failure (for instance a statement still open)
  // the connection stays open and usable.
  Result<void> close();

  Result<void> set_busy_timeout(int milliseconds);

  // Runs one or more statements without parameters, discarding any rows.
  Result<void> exec(const std::string& sql);

  Result<Statement> prepare(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;

  // The text of the connection's last error.
  std::string last_error() const;

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class Step { row, done };

// A prepared statement; positional parameters are 1-based, columns 0-based.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_int64(int index, std::int64_t value);
  // Bound without a copy: the bytes must stay alive until the statement is
  // stepped to its end or destroyed. An empty span binds a zero-length BLOB,
  // never NULL (the column is NOT NULL).
  Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);

  Result<Step> step();

  std::int64_t column_int64(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Failure failure(int code) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Open flags: read-write, create, no mutex (0x8006).
int archive_open_flags();

// The longest absolute path, links resolved, of a database file the default
// file layer opens: its limit on names, less the 8 bytes its journal's name
// ("-journal") adds.
std::size_t longest_database_path();

}  // namespace qlr::archive::sqlite
