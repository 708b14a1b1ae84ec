// The archive file: where it lives, how its two kinds of connection are
// opened and tuned, how an existing file is recognised as an archive of this
// system, and the schema a fresh file receives. Plain blocking calls, made on
// the thread that opens the archive.
#pragma once

#include "ports/port_error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qlr::archive {

namespace sqlite {
class Connection;
struct Failure;
}  // namespace sqlite

using ports::PortError;

template <class T>
using Result = qlr::Result<T, PortError>;

// "QNRA" read as a big-endian 32-bit integer.
inline constexpr std::int32_t ARCHIVE_APPLICATION_ID = 0x514E5241;
inline constexpr std::int32_t ARCHIVE_SCHEMA_VERSION = 1;
inline constexpr int ARCHIVE_BUSY_TIMEOUT_MS = 5000;

inline constexpr std::string_view kArchiveFileName = "archive.sqlite3";

// Creates `directory` when missing (its parent must be there) and returns
// the archive file inside it; refuses a symbolic link (even a dangling one)
// at that path.
Result<std::filesystem::path> archive_file_path(const std::filesystem::path& directory);

// Opens `file` read-write/create/no-mutex with the busy timeout set.
Result<sqlite::Connection> open_connection(const std::filesystem::path& file);

// The write connection: identity checked (or schema created on a fresh
// file), journal mode WAL, synchronous FULL. A refused file is never written.
Result<sqlite::Connection> open_write_connection(const std::filesystem::path& file);

// The read connection: busy timeout and query_only; the identity is the
// write connection's business, which is opened first.
Result<sqlite::Connection> open_read_connection(const std::filesystem::path& file);

// Writes schema and identity into a file that holds no schema object, all in
// one transaction, so a failure leaves no table behind.
Result<void> create_schema(sqlite::Connection& connection, const std::filesystem::path& file);

// "archive : " + label + " : " + SQLite's text.
PortError archive_step_error(std::string_view label, const sqlite::Failure& failure);

// The refusal of a file that is not an archive of this system.
PortError not_an_archive(const std::filesystem::path& file);

// Judges SQLite's answer to "PRAGMA journal_mode = WAL" (ASCII case ignored).
Result<void> check_wal_answer(std::string_view answer);

}  // namespace qlr::archive
