// The BlobArchive operations of the content archive. Every value reaches SQL
// as a bound parameter; the statements are fixed texts.
#include "archive/content_archive.h"

#include "archive/sqlite.h"
#include "platform/hash.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace qlr::archive {

namespace {

// SQLite integers are signed 64-bit, so a size or limit above this cannot be bound as it stands.
constexpr std::int64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

// Turns an SQLite failure into a port error that names the step, so callers can wrap each call in
// `QLR_TRY`. A value is moved out, as a `Statement` owns its handle.
template <class T>
Result<T> at_step(std::string_view label, sqlite::Result<T> outcome) {
  if (!outcome) return fail(archive_step_error(label, outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT, rolling back when the body or
// the commit fails, so a failed write leaves nothing behind.
template <class Body>
Result<void> in_write_transaction(sqlite::Connection& c, std::string_view begin_label,
                                  std::string_view commit_label, Body&& body) {
  // Asks for the write lock at once; a plain BEGIN would ask only at the first write and could
  // fail halfway through the body. If this fails, no transaction is open and there is nothing to
  // roll back.
  QLR_TRY_VOID(at_step(begin_label, c.exec("BEGIN IMMEDIATE")));
  auto outcome = body();
  if (outcome) outcome = at_step(commit_label, c.exec("COMMIT"));
  // A failed COMMIT can leave the transaction open, which would make the next BEGIN on this
  // connection fail, so that case rolls back too. The rollback's own result is dropped so that the
  // caller sees the first failure.
  if (!outcome) (void)c.exec("ROLLBACK");
  return outcome;
}

// Adds `delta` to the 'blobs' counter; the CHECK (value >= 0) refuses a
// counter that would fall below zero, which fails the whole transaction.
Result<void> bump_blob_counter(sqlite::Connection& c, std::int64_t delta) {
  // The case of a `put` that kept an earlier row, or of a `release` that removed no blob.
  if (delta == 0) return {};
  constexpr std::string_view label = "tenue du compteur de contenus";
  auto stmt = QLR_TRY(at_step(label, c.prepare(
      "UPDATE counter SET value = value + ?1 WHERE name = 'blobs'")));
  QLR_TRY_VOID(at_step(label, stmt.bind_int64(1, delta)));
  QLR_TRY_VOID(at_step(label, stmt.step()));
  return {};
}

// Prepares `sql`, lets `bind` bind its parameters and steps it to the end.
template <class Bind>
Result<void> execute(sqlite::Connection& c, std::string_view label, std::string_view sql,
                     Bind&& bind) {
  auto stmt = QLR_TRY(at_step(label, c.prepare(sql)));
  QLR_TRY_VOID(at_step(label, bind(stmt)));
  // A single step completes an INSERT, UPDATE or DELETE that returns no rows; a query with several
  // rows would not be read to its end here. Callers may read `changes()` right after.
  QLR_TRY_VOID(at_step(label, stmt.step()));
  return {};
}

}  // namespace

// Stores each content once under its hash and attaches it to the owner; repeating the same call
// adds nothing and succeeds. The first media type stays: bytes stored as `text/plain` and put
// again as `text/html` come back as `text/plain`.
Result<model::BlobRef> ContentArchive::put(std::span<const std::uint8_t> content,
                                           std::string_view media_type,
                                           const model::StreamId& owner) {
  std::string owner_key = owner.key();
  // Hashed once, before the transaction, so the write lock is held only for SQL.
  std::string hash = platform::sha256_hex(content);
  if (content.size() > static_cast<std::uint64_t>(kMaxSigned)) {
    return fail(PortError::store("archive : contenu de " + std::to_string(content.size()) +
                                 " octets hors de portée"));
  }
  const auto size = static_cast<std::int64_t>(content.size());

  std::string stored_media_type;
  std::int64_t stored_size = 0;
  bool altered = false;
  QLR_TRY_VOID(write([&](sqlite::Connection& c) -> Result<void> {
    return in_write_transaction(
        c, "ouverture d'une écriture", "validation d'une écriture", [&]() -> Result<void> {
          QLR_TRY_VOID(execute(c, "écriture d'un contenu",
                               "INSERT INTO blob (hash, media_type, size, content) VALUES "
                               "(?1, ?2, ?3, ?4)\n"
                               "                     ON CONFLICT (hash) DO NOTHING",
                               [&](sqlite::Statement& s) -> sqlite::Result<void> {
                                 QLR_TRY_VOID(s.bind_text(1, hash));
                                 QLR_TRY_VOID(s.bind_text(2, media_type));
                                 QLR_TRY_VOID(s.bind_int64(3, size));
                                 // Bound without a copy, so the caller's bytes must stay in place
                                 // and unchanged until the statement has run.
                                 return s.bind_blob(4, content);
                               }));
          // Must be read before the next statement that writes, which replaces the count. New
          // content gives 1, so the counter rises by 1; content already present gives 0, so the
          // counter stays and the stored bytes are compared below.
          const bool kept_earlier_row = c.changes() == 0;
          QLR_TRY_VOID(bump_blob_counter(c, c.changes()));
          QLR_TRY_VOID(execute(c, "rattachement d'un contenu à son agrégat",
                               "INSERT INTO blob_owner (hash, owner) VALUES (?1, ?2)\n"
                               "                     ON CONFLICT (hash, owner) DO NOTHING",
                               [&](sqlite::Statement& s) -> sqlite::Result<void> {
                                 QLR_TRY_VOID(s.bind_text(1, hash));
                                 return s.bind_text(2, owner_key);
                               }));
          constexpr std::string_view label = "relecture d'un contenu écrit";
          auto stmt = QLR_TRY(
              at_step(label, c.prepare("SELECT media_type, size FROM blob WHERE hash = ?1")));
          QLR_TRY_VOID(at_step(label, stmt.bind_text(1, hash)));
          auto row = QLR_TRY(at_step(label, stmt.step()));
          if (row != sqlite::Step::row) {
            return fail(archive_step_error(label, sqlite::Failure{"aucune ligne"}));
          }
          stored_media_type = stmt.column_text(0);
          stored_size = stmt.column_int64(1);
          // A row already there answers for this content only if it holds
          // these very bytes; a damaged one must not pass for them. Compared
          // inside SQLite, so the earlier content is not copied out.
          if (kept_earlier_row) {
            constexpr std::string_view same_label = "comparaison d'un contenu déjà présent";
            auto same = QLR_TRY(at_step(same_label, c.prepare("SELECT content = ?2 FROM blob WHERE hash = ?1")));
            QLR_TRY_VOID(at_step(same_label, same.bind_text(1, hash)));
            QLR_TRY_VOID(at_step(same_label, same.bind_blob(2, content)));
            if (QLR_TRY(at_step(same_label, same.step())) != sqlite::Step::row || same.column_int64(0) != 1)
              altered = true;
          }
          return {};
        });
  }));
  // Only a row tampered with outside the archive can hold other bytes or a
  // size other than theirs; the rows above are committed by then, as they
  // are sound in themselves.
  if (altered) return fail(PortError::store("archive : le contenu " + hash + " est altéré sur disque"));
  // The equality also makes the cast below valid, since `size` is never negative.
  if (stored_size != size) {
    return fail(PortError::store("archive : taille enregistrée invalide pour " + hash + " : " +
                                 std::to_string(stored_size)));
  }
  return model::BlobRef{model::ContentHash::from_text_unchecked(std::move(hash)),
                        static_cast<std::uint64_t>(stored_size), std::move(stored_media_type)};
}

// An unknown hash gives an empty optional, which differs from a stored content of zero bytes.
Result<std::optional<ports::Bytes>> ContentArchive::get(std::string_view hash) {
  std::string wanted(hash);
  std::optional<ports::Bytes> found;
  QLR_TRY_VOID(read([&](sqlite::Connection& c) -> Result<void> {
    constexpr std::string_view label = "lecture d'un contenu";
    auto stmt = QLR_TRY(at_step(label, c.prepare("SELECT content FROM blob WHERE hash = ?1")));
    QLR_TRY_VOID(at_step(label, stmt.bind_text(1, wanted)));
    auto row = QLR_TRY(at_step(label, stmt.step()));
    if (row == sqlite::Step::row) found = stmt.column_blob(0);
    return {};
  }));
  // Hashed after `read` has returned, so a large content does not keep other reads waiting.
  if (found && platform::sha256_hex(std::span<const std::uint8_t>(*found)) != wanted) {
    return fail(PortError::store("archive : le contenu " + wanted + " est altéré sur disque"));
  }
  return found;
}

// Looks only for the row and neither loads nor hashes the content, so `true` does not promise that
// `get` will succeed.
Result<bool> ContentArchive::exists(std::string_view hash) {
  std::string wanted(hash);
  bool present = false;
  QLR_TRY_VOID(read([&](sqlite::Connection& c) -> Result<void> {
    constexpr std::string_view label = "recherche d'un contenu";
    auto stmt = QLR_TRY(
        at_step(label, c.prepare("SELECT EXISTS (SELECT 1 FROM blob WHERE hash = ?1)")));
    QLR_TRY_VOID(at_step(label, stmt.bind_text(1, wanted)));
    auto row = QLR_TRY(at_step(label, stmt.step()));
    // EXISTS yields one row holding 0 or 1 even for an unknown hash, so a missing row is a failure
    // and not a `false`.
    if (row != sqlite::Step::row) {
      return fail(archive_step_error(label, sqlite::Failure{"aucune ligne"}));
    }
    present = stmt.column_int64(0) != 0;
    return {};
  }));
  return present;
}

// Returns the number of blobs deleted, not of attachments. If A owns h1 and h2 while B also owns
// h2, releasing A drops both of its attachments, deletes h1, keeps h2, lowers the counter by 1 and
// returns 1. An owner without attachments gives 0.
Result<std::uint64_t> ContentArchive::release(const model::StreamId& owner) {
  std::string owner_key = owner.key();
  std::int64_t removed = 0;
  QLR_TRY_VOID(write([&](sqlite::Connection& c) -> Result<void> {
    removed = 0;
    return in_write_transaction(
        c, "ouverture d'une libération", "validation d'une libération", [&]() -> Result<void> {
          std::vector<std::string> hashes;
          {
            constexpr std::string_view label = "lecture des rattachements d'un agrégat";
            auto stmt = QLR_TRY(
                at_step(label, c.prepare("SELECT hash FROM blob_owner WHERE owner = ?1")));
            QLR_TRY_VOID(at_step(label, stmt.bind_text(1, owner_key)));
            // The hashes are collected first because the DELETE below erases the rows that name
            // them. The inner scope ends the query before those rows change.
            while (QLR_TRY(at_step(label, stmt.step())) == sqlite::Step::row) {
              hashes.push_back(stmt.column_text(0));
            }
          }
          QLR_TRY_VOID(execute(c, "retrait des rattachements d'un agrégat",
                               "DELETE FROM blob_owner WHERE owner = ?1",
                               [&](sqlite::Statement& s) { return s.bind_text(1, owner_key); }));
          // Runs after the owner's attachments are gone; otherwise NOT EXISTS would still see them
          // and no blob would be deleted.
          for (const auto& hash : hashes) {
            QLR_TRY_VOID(execute(
                c, "retrait d'un contenu sans agrégat",
                "DELETE FROM blob WHERE hash = ?1\n"
                "                         AND NOT EXISTS (SELECT 1 FROM blob_owner WHERE hash "
                "= ?1)",
                [&](sqlite::Statement& s) { return s.bind_text(1, hash); }));
            // Adds 1 for a deleted blob and 0 for one that another owner still holds.
            removed += c.changes();
          }
          return bump_blob_counter(c, -removed);
        });
  }));
  return static_cast<std::uint64_t>(removed);
}

// Pages by key, not by offset: the last owner of one page is passed as `after` for the next, so
// owners removed in between do not shift the rest. With keys a, b, c and a limit of 2, the pages
// are a, b and then c.
Result<std::vector<model::StreamId>> ContentArchive::owners_page(
    const std::optional<model::StreamId>& after, std::uint64_t limit) {
  // The empty text sorts before every key, so it stands for "from the first".
  std::string cursor = after ? after->key() : std::string();
  // A plain cast would turn the largest unsigned limit into -1, which SQLite reads as no limit. A
  // limit of 0 gives an empty page.
  const auto bound = limit > static_cast<std::uint64_t>(kMaxSigned)
                         ? kMaxSigned
                         : static_cast<std::int64_t>(limit);
  std::vector<std::string> keys;
  std::optional<std::string> not_text;
  QLR_TRY_VOID(read([&](sqlite::Connection& c) -> Result<void> {
    constexpr std::string_view label = "lecture des agrégats propriétaires";
    // An owner has one row for each blob it holds, hence DISTINCT, which applies before LIMIT so
    // that the limit counts owners.
    auto stmt = QLR_TRY(at_step(label, c.prepare(
        "SELECT DISTINCT owner, typeof(owner) = 'text' FROM blob_owner WHERE owner > ?1\n"
        "                     ORDER BY owner LIMIT ?2")));
    QLR_TRY_VOID(at_step(label, stmt.bind_text(1, cursor)));
    QLR_TRY_VOID(at_step(label, stmt.bind_int64(2, bound)));
    while (QLR_TRY(at_step(label, stmt.step())) == sqlite::Step::row) {
      keys.push_back(stmt.column_text(0));
      // A key stored as another type sorts after every text, so it would
      // follow any cursor and come back on every page.
      if (stmt.column_int64(1) != 1 && !not_text) not_text = keys.back();
    }
    return {};
  }));
  if (not_text) {
    return fail(PortError::store("archive : propriétaire illisible " + *not_text +
                                 " : la clé n'est pas enregistrée comme un texte"));
  }
  std::vector<model::StreamId> owners;
  owners.reserve(keys.size());
  for (const auto& key : keys) {
    auto parsed = model::StreamId::parse_key(key);
    // One unreadable key fails the whole page instead of being skipped, so the caller never takes
    // a shortened list for a complete one.
    if (!parsed) {
      return fail(PortError::store("archive : propriétaire illisible " + key + " : " +
                                   parsed.error().to_string()));
    }
    owners.push_back(std::move(*parsed));
  }
  return owners;
}

}  // namespace qlr::archive
