#include "archive/content_archive.h"

#include "archive/archive_inner.h"
#include "platform/thread.h"

#include <utility>

namespace qlr::archive {

namespace {

struct WrapperTexts {
  const char* poisoned;
  const char* interrupted;
};

constexpr WrapperTexts kWriteTexts{"archive : connexion d'écriture perdue après une panique",
                                   "archive : écriture interrompue : "};
constexpr WrapperTexts kReadTexts{"archive : connexion de lecture perdue après une panique",
                                  "archive : lecture interrompue : "};

PortError closed_error() { return PortError::store("archive : fermée"); }

// Runs `operation` on the connection in `slot` under `lock`. A fault that
// unwinds the operation poisons the lock (the guard sees the unwinding) and
// is reported here instead of escaping to the caller.
Result<void> run_on(platform::PoisonMutex& lock, std::optional<sqlite::Connection>& slot,
                    ContentArchive::Operation& operation, const WrapperTexts& texts) {
  std::optional<Result<void>> outcome;
  auto fault = platform::catch_panic([&] {
    auto guard = lock.lock();
    if (!guard) {
      outcome = fail(PortError::store(texts.poisoned));
      return;
    }
    if (!slot) {
      outcome = fail(closed_error());
      return;
    }
    outcome = operation(*slot);
  });
  if (fault) return fail(PortError::store(std::string(texts.interrupted) + *fault));
  return std::move(*outcome);
}

// Closes the connection in `slot`; on refusal SQLite keeps it open and it
// goes back into the slot, still usable.
Result<void> close_connection(std::optional<sqlite::Connection>& slot) {
  if (!slot) return {};
  auto closed = slot->close();
  if (!closed) return fail(archive_step_error("fermeture de connexion", closed.error()));
  slot.reset();
  return {};
}

}  // namespace

ContentArchive::ContentArchive(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}

ContentArchive::~ContentArchive() = default;

Result<std::shared_ptr<ContentArchive>> ContentArchive::open(
    const std::filesystem::path& directory) {
  auto file = QLR_TRY(archive_file_path(directory));
  // The writer comes first: it checks the identity and commits a new schema
  // before the reader ever looks at the file.
  auto writer = QLR_TRY(open_write_connection(file));
  auto reader = QLR_TRY(open_read_connection(file));
  auto inner = std::make_unique<Inner>();
  inner->directory = directory;
  inner->writer.emplace(std::move(writer));
  inner->reader.emplace(std::move(reader));
  return std::shared_ptr<ContentArchive>(new ContentArchive(std::move(inner)));
}

Result<void> ContentArchive::write(Operation operation) {
  return run_on(inner_->writer_lock, inner_->writer, operation, kWriteTexts);
}

Result<void> ContentArchive::read(Operation operation) {
  return run_on(inner_->reader_lock, inner_->reader, operation, kReadTexts);
}

Result<void> ContentArchive::close() {
  std::optional<Result<void>> outcome;
  auto fault = platform::catch_panic([&] {
    // Reader first, then writer: the only place that holds both, and no
    // operation takes them in the other order.
    auto reader_guard = inner_->reader_lock.lock();
    if (!reader_guard) {
      outcome = fail(PortError::store("archive : fermeture, verrou lecture empoisonné"));
      return;
    }
    auto writer_guard = inner_->writer_lock.lock();
    if (!writer_guard) {
      outcome = fail(PortError::store("archive : fermeture, verrou écriture empoisonné"));
      return;
    }
    auto reader_closed = close_connection(inner_->reader);
    if (!reader_closed) {
      outcome = std::move(reader_closed);
      return;
    }
    // The guards go in reverse order: writer first, then reader.
    outcome = close_connection(inner_->writer);
  });
  if (fault) return fail(PortError::store("archive : fermeture interrompue : " + *fault));
  return std::move(*outcome);
}

const std::filesystem::path& ContentArchive::directory() const { return inner_->directory; }

}  // namespace qlr::archive
