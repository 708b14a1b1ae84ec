// The ArchiveMaintenance operations of the content archive: status, the
// (empty) share of a journal compaction, space reclaim and the consistency
// check.
#include "archive/content_archive.h"

#include "archive/sqlite.h"

#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qlr::archive {

namespace fs = std::filesystem;

namespace {

// Every failure text here thus names the operation that was running, since SQLite's own words do
// not.
PortError step_error(std::string_view label, const sqlite::Failure& f) {
  return archive_step_error(label, f);
}

// The single integer of a counting query, which must not be negative.
Result<std::uint64_t> count_query(sqlite::Connection& c, std::string_view sql) {
  constexpr std::string_view label = "comptage";
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(step_error(label, stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(step_error(label, row.error()));
  // A lookup that matches nothing, such as a missing counter row, ends here as a failure and is
  // not taken for zero.
  if (*row != sqlite::Step::row) return fail(step_error(label, sqlite::Failure{"aucune ligne"}));
  std::int64_t value = stmt->column_int64(0);
  // Checked before the cast to unsigned, which would turn -1 into 18446744073709551615.
  if (value < 0) {
    return fail(PortError::store("archive : compte négatif (" + std::to_string(value) + ")"));
  }
  return static_cast<std::uint64_t>(value);
}

// `put` and `release` keep this total in the same transaction as their rows, which spares `status`
// a count of the table.
Result<std::uint64_t> read_blob_counter(sqlite::Connection& c) {
  return count_query(c, "SELECT value FROM counter WHERE name = 'blobs'");
}

}  // namespace

// Sums file lengths, SQLite's side files included. One unreadable folder or file fails the whole
// measure, so the caller never gets a partial sum. Files of 4096 and 100 bytes, the second in a
// subfolder, give 4196.
Result<std::uint64_t> archive_directory_size(const fs::path& directory) {
  std::uint64_t total = 0;
  // An explicit stack: the depth of the tree is bounded by memory, not by
  // the call stack.
  std::vector<fs::path> pending{directory};
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    auto listing_error = [&](const std::error_code& e) {
      return PortError::store("archive : lecture de " + current.string() + " : " + e.message());
    };
    if (ec) return fail(listing_error(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return fail(listing_error(ec));
      const fs::path& entry = it->path();
      // Taken without following links, so a link to a folder is not pushed and cannot lead the
      // walk out of the tree or into a loop.
      auto status = fs::symlink_status(entry, ec);
      if (ec) {
        return fail(PortError::store("archive : taille de " + entry.string() + " : " +
                                     ec.message()));
      }
      if (fs::is_directory(status)) {
        pending.push_back(entry);
      } else if (fs::is_regular_file(status)) {
        auto size = fs::file_size(entry, ec);
        if (ec) {
          return fail(PortError::store("archive : taille de " + entry.string() + " : " +
                                       ec.message()));
        }
        total += size;
      }
    }
    // A failed `increment` makes the iterator equal to the end, which stops the loop as if the
    // folder were finished; without this check a half-read folder would give too small a total.
    if (ec) return fail(listing_error(ec));
  }
  return total;
}

Result<ports::StoreCounters> ContentArchive::status() {
  fs::path dir = directory();
  ports::StoreCounters counters;
  // The walk runs while the reader is lent, so other reads wait for it. A write may still run
  // meanwhile: the two figures need not describe the same instant.
  QLR_TRY_VOID(read([&](sqlite::Connection& c) -> Result<void> {
    counters.blobs = QLR_TRY(read_blob_counter(c));
    counters.bytes_on_disk = QLR_TRY(archive_directory_size(dir));
    return {};
  }));
  return counters;
}

Result<ports::CompactionReport> ContentArchive::probe(const ports::CompactionPolicy&) {
  // Nothing to remove here; orphaned blobs go afterwards, through release. It
  // still passes through the reader so a closed archive refuses it.
  QLR_TRY_VOID(read([](sqlite::Connection&) -> Result<void> { return {}; }));
  return ports::CompactionReport{};
}

// The order matters: in WAL mode the pages freed by the vacuum shrink the database file only once
// the checkpoint has carried the change over and cut the log to zero, so measuring earlier would
// miss the gain. The write connection is held throughout, which keeps other writes through this
// handle out of the comparison.
Result<ports::SpaceReport> ContentArchive::compact() {
  fs::path dir = directory();
  ports::SpaceReport report;
  QLR_TRY_VOID(write([&](sqlite::Connection& c) -> Result<void> {
    const auto start = std::chrono::steady_clock::now();
    report.bytes_before = QLR_TRY(archive_directory_size(dir));
    {
      constexpr std::string_view label = "récupération de l'espace libre";
      auto stmt = c.prepare("PRAGMA incremental_vacuum");
      if (!stmt) return fail(step_error(label, stmt.error()));
      // Pages are freed as the statement is stepped, so stopping before `done` could leave some
      // behind.
      for (;;) {
        auto row = stmt->step();
        if (!row) return fail(step_error(label, row.error()));
        if (*row == sqlite::Step::done) break;
      }
    }
    {
      constexpr std::string_view label = "repli du WAL";
      auto stmt = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
      if (!stmt) return fail(step_error(label, stmt.error()));
      auto row = stmt->step();
      if (!row) return fail(step_error(label, row.error()));
      if (*row != sqlite::Step::row) {
        return fail(step_error(label, sqlite::Failure{"aucune ligne"}));
      }
      // The first column is SQLite's busy flag. A blocked checkpoint is reported as 1 in an
      // ordinary row, so a successful step alone does not prove that the log was emptied.
      if (stmt->column_int64(0) != 0) {
        return fail(PortError::store(
            "archive : repli du WAL incomplet, une lecture l'a retenu au-delà du garde-fou"));
      }
    }
    report.bytes_after = QLR_TRY(archive_directory_size(dir));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    report.elapsed_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
    return {};
  }));
  return report;
}

// Problems come back as texts in the list; the call itself fails only when a check could not be
// carried out.
Result<std::vector<std::string>> ContentArchive::verify() {
  std::vector<std::string> findings;
  QLR_TRY_VOID(read([&](sqlite::Connection& c) -> Result<void> {
    findings.clear();
    {
      constexpr std::string_view label = "vérification du fichier";
      auto stmt = c.prepare("PRAGMA quick_check");
      if (!stmt) return fail(step_error(label, stmt.error()));
      // SQLite answers with a single `ok` row, or with rows describing the problems.
      for (;;) {
        auto row = stmt->step();
        if (!row) return fail(step_error(label, row.error()));
        if (*row == sqlite::Step::done) break;
        std::string line = stmt->column_text(0);
        if (line != "ok") findings.push_back("fichier : " + line);
      }
    }
    auto counter = QLR_TRY(read_blob_counter(c));
    auto count = QLR_TRY(count_query(c, "SELECT count(*) FROM blob"));
    if (counter != count) {
      findings.push_back("compteur de contenus à " + std::to_string(counter) + ", " +
                         std::to_string(count) + " contenus présents");
    }
    auto dangling = QLR_TRY(count_query(
        c,
        "SELECT count(*) FROM blob_owner AS o\n"
        "                 WHERE NOT EXISTS (SELECT 1 FROM blob AS b WHERE b.hash = o.hash)"));
    if (dangling != 0) {
      findings.push_back(std::to_string(dangling) + " rattachement(s) vers un contenu absent");
    }
    // `release` finds blobs through an owner's attachments, so a blob without one stays out of its
    // reach until a `put` attaches it again.
    auto orphans = QLR_TRY(count_query(
        c,
        "SELECT count(*) FROM blob AS b\n"
        "                 WHERE NOT EXISTS (SELECT 1 FROM blob_owner AS o WHERE o.hash = b.hash)"));
    if (orphans != 0) {
      findings.push_back(std::to_string(orphans) + " contenu(s) sans agrégat");
    }
    return {};
  }));
  return findings;
}

}  // namespace qlr::archive
