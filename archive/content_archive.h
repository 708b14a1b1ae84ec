// The content archive: content blobs by SHA-256 with their owners, in one
// SQLite file. The handle owns exactly one write connection and one read
// connection, each behind its own poisoning lock; one read and one write may
// run at the same time, reads queue on the reader and writes on the writer.
//
// Operations run synchronously on the calling thread (the recovery tool calls
// them from its worker thread), which keeps them off any event loop without a
// thread hop. A fault that unwinds an operation poisons the lock it held.
#pragma once

#include "archive/archive_file.h"
#include "ports/archive_ports.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace qlr::archive {

class ContentArchive final : public ports::ArchiveSet {
 public:
  // Borrows the connection for one whole operation, which may run its own
  // transactions on it.
  using Operation = std::move_only_function<Result<void>(sqlite::Connection&)>;

  // Opens `directory`/archive.sqlite3, creating the directory and a fresh
  // schema when needed and checking the identity of an existing file.
  static Result<std::shared_ptr<ContentArchive>> open(const std::filesystem::path& directory);

  ~ContentArchive() override;
  ContentArchive(const ContentArchive&) = delete;
  ContentArchive& operator=(const ContentArchive&) = delete;

  // Lends the write connection. Fails with "archive : fermée" once closed,
  // with the poisoned-lock text once a fault unwound a write, and with
  // "archive : écriture interrompue : " + the fault's text when this very
  // operation is unwound. The operation's own failure passes unchanged.
  Result<void> write(Operation operation);

  // The same on the read connection (query_only: SQLite refuses writes).
  Result<void> read(Operation operation);

  // Closes the reader, then the writer, holding both locks (reader first).
  // A reader that refuses to close leaves both connections open; a writer
  // that refuses leaves the archive half closed, and a later close retries.
  // Closing a closed archive succeeds.
  Result<void> close();

  const std::filesystem::path& directory() const;

  // BlobArchive
  Result<model::BlobRef> put(std::span<const std::uint8_t> content, std::string_view media_type,
                             const model::StreamId& owner) override;
  Result<std::optional<ports::Bytes>> get(std::string_view hash) override;
  Result<bool> exists(std::string_view hash) override;
  Result<std::uint64_t> release(const model::StreamId& owner) override;
  Result<std::vector<model::StreamId>> owners_page(const std::optional<model::StreamId>& after,
                                                   std::uint64_t limit) override;

  // ArchiveMaintenance
  Result<ports::StoreCounters> status() override;
  Result<ports::CompactionReport> probe(const ports::CompactionPolicy& policy) override;
  Result<ports::SpaceReport> compact() override;
  Result<std::vector<std::string>> verify() override;

  struct Inner;

 private:
  explicit ContentArchive(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> inner_;
};

// Total size of the regular files under `directory`; links are neither
// followed nor counted.
Result<std::uint64_t> archive_directory_size(const std::filesystem::path& directory);

// The longest absolute path, links resolved, of a folder whose archive file
// SQLite can open; a longer one fails to open ("unable to open database
// file").
std::size_t longest_archive_folder_path();

}  // namespace qlr::archive
