/*
 * Tests the blob operations of the archive: put, get, exists, release and the paging of owners. A
 * blob is stored once under the hash of its bytes, and each owner adds a link to it; releasing an
 * owner drops its links and deletes the blobs left without one. The counter has to follow the blob
 * rows through all of this. Raw SQL then damages rows, counter or keys, and the operations must
 * report the damage rather than return wrong data or leave half a change behind.
 */
#include "archive_test_support.h"

#include "platform/hash.h"

#include <limits>

namespace qlr::archive::testing {
namespace {

TEST_F(ArchiveTest, BlobsRoundTripWhateverTheirSize) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // The i / 7 term breaks the 256-byte cycle that i * 31 has on its own, so a piece stored twice
  // or at the wrong offset changes the result. Byte 7, for example, is 217 + 1 = 218.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + i / 7);
  const Case cases[] = {{"empty", ""}, {"small", "{\"text\":\"abc\"}"}, {"large", large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ref = put(c.bytes, node_owner(1), "application/octet-stream");
    EXPECT_EQ(ref.hash.as_str(), platform::sha256_hex(c.bytes));
    EXPECT_EQ(ref.bytes, c.bytes.size());
    EXPECT_EQ(ref.media_type, "application/octet-stream");
    // Two layers: the outer value says that the read worked, the inner one that the content
    // exists.
    auto back = archive_->get(ref.hash.as_str());
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, test::to_vector(c.bytes));
  }
  // The digest of no bytes is written out, so this check does not lean on the hash function the
  // archive itself uses. The content is already stored, so the put adds an owner and the counter
  // stays at 3.
  EXPECT_EQ(put("", node_owner(2)).hash.as_str(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(counter(), 3u);

  // Everything is on disk: a reopened archive reads the same.
  reopen();
  auto back = archive_->get(platform::sha256_hex(large));
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, test::to_vector(large));
  EXPECT_EQ(counter(), 3u);
}

// Three puts make one blob and two links, because repeating a put for the same owner adds nothing.
TEST_F(ArchiveTest, SharedContentIsStoredOnceAndReleasedWithItsLastOwner) {
  auto first = put("shared", node_owner(1), "application/json");
  auto again = put("shared", node_owner(1), "application/json");
  auto second = put("shared", node_owner(2), "text/plain");
  EXPECT_EQ(first, again);
  EXPECT_EQ(second, first);  // the first write's media type stays
  EXPECT_EQ(raw_int("SELECT count(*) FROM blob"), 1);
  EXPECT_EQ(raw_int("SELECT count(*) FROM blob_owner"), 2);
  EXPECT_EQ(counter(), 1u);

  auto kept = archive_->release(node_owner(1));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // release() returns the number of blobs deleted, not of links removed: owner 1 gives up its
  // link, but owner 2 still holds the content.
  EXPECT_EQ(*kept, 0u);
  EXPECT_TRUE(archive_->exists(first.hash.as_str()).value());
  EXPECT_EQ(counter(), 1u);

  auto gone = archive_->release(node_owner(2));
  ASSERT_TRUE(gone.has_value()) << gone.error();
  EXPECT_EQ(*gone, 1u);
  EXPECT_FALSE(archive_->exists(first.hash.as_str()).value());
  EXPECT_FALSE(archive_->get(first.hash.as_str()).value().has_value());
  EXPECT_EQ(counter(), 0u);

  // An owner without links is no error and simply frees nothing.
  auto nothing = archive_->release(node_owner(3));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(*nothing, 0u);
}

TEST_F(ArchiveTest, AnEmptyMediaTypeIsStoredAsAnEmptyText) {
  // A default view has no data pointer at all, which SQLite would bind as NULL.
  const std::string_view media_types[] = {std::string_view(), ""};
  int n = 0;
  for (auto media_type : media_types) {
    // The contents differ, so the second put writes a row of its own instead of meeting the first
    // one and its media type.
    auto ref = archive_->put(test::as_bytes("untyped " + std::to_string(n)), media_type,
                             node_owner(n));
    ++n;
    ASSERT_TRUE(ref.has_value()) << ref.error();
    EXPECT_EQ(ref->media_type, "");
  }
  EXPECT_EQ(counter(), 2u);
}

// Absence is a successful answer, false or an empty optional, and not an error. Hashes are
// compared as lower-case text, so the upper-case form of a stored one is unknown.
TEST_F(ArchiveTest, UnknownHashesAreAbsentAndCaseMatters) {
  auto ref = put("abc", node_owner(1));
  std::string upper = ref.hash.as_str();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& hash : {platform::sha256_hex(std::string_view("never stored")), upper}) {
    EXPECT_FALSE(archive_->exists(hash).value());
    EXPECT_FALSE(archive_->get(hash).value().has_value());
  }
}

// get() checks the bytes against the hash they are stored under. exists() looks for the row alone
// and still answers true for the damaged one.
TEST_F(ArchiveTest, ContentAlteredOnDiskIsRefused) {
  auto ref = put("original", node_owner(1));
  raw_exec("UPDATE blob SET content = x'00'");
  auto read = archive_->get(ref.hash.as_str());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(store_text(read.error()),
            "archive : le contenu " + ref.hash.as_str() + " est altéré sur disque");
  EXPECT_TRUE(archive_->exists(ref.hash.as_str()).value());
}

// Putting a content again meets the row already there: a row whose bytes or
// size are not the content's must fail the put, not hand back a reference
// to other bytes; a sound row still answers, whatever its media type.
TEST_F(ArchiveTest, PutOverADamagedRowIsRefused) {
  struct Case {
    const char* name;
    const char* tamper;
    const char* refusal;  // what follows the hash in the error; none: a sound row, the put succeeds
    bool size_refused = false;
  };
  // The text row keeps the same bytes and changes only their stored type, which is refused as
  // well. ignore_check_constraints holds for its own connection, so it has to stand in the same
  // script as the update it permits.
  const Case cases[] = {
      {"other bytes", "UPDATE blob SET content = x'00'", " est altéré sur disque"},
      {"the bytes as text", "UPDATE blob SET content = CAST(content AS TEXT)", " est altéré sur disque"},
      {"a longer size", "UPDATE blob SET size = size + 1", " : ", true},
      {"a negative size", "PRAGMA ignore_check_constraints = 1; UPDATE blob SET size = -1", " : ", true},
      {"another media type", "UPDATE blob SET media_type = 'text/other'", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = "content " + std::to_string(n++);
    const std::string hash = put(content, node_owner(1)).hash.as_str();
    raw_exec(c.tamper);
    // Another owner puts the same content, so success would add a link to the damaged row.
    auto again = archive_->put(test::as_bytes(content), "application/json", node_owner(2));
    if (!c.refusal) {
      ASSERT_TRUE(again.has_value()) << again.error();
      EXPECT_EQ(again->bytes, content.size());
      EXPECT_EQ(again->media_type, "text/other");  // the first write's media type stays
    } else {
      ASSERT_FALSE(again.has_value());
      const std::string lead = c.size_refused ? "archive : taille enregistrée invalide pour " : "archive : le contenu ";
      // rfind from position 0 tests for a prefix. For the size cases the reason after the colon is
      // left open.
      EXPECT_EQ(store_text(again.error()).rfind(lead + hash + c.refusal, 0), 0u) << store_text(again.error());
    }
    raw_exec("DELETE FROM blob; DELETE FROM blob_owner; UPDATE counter SET value = 0");
  }
}

// Releasing the owner would delete two blobs and take the counter from 1 to -1, which the table's
// constraint forbids. The deletions already made must then be undone with it.
TEST_F(ArchiveTest, ReleaseRefusedByTheCounterCheckChangesNothing) {
  put("one", node_owner(1));
  put("two", node_owner(1));
  raw_exec("UPDATE counter SET value = 1");
  auto released = archive_->release(node_owner(1));
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(store_text(released.error()),
            "archive : tenue du compteur de contenus : CHECK constraint failed: value >= 0");
  EXPECT_EQ(raw_int("SELECT count(*) FROM blob"), 2);
  EXPECT_EQ(raw_int("SELECT count(*) FROM blob_owner"), 2);
  EXPECT_EQ(counter(), 1u);
}

TEST_F(ArchiveTest, OwnersArePagedInKeyOrderEachOnce) {
  // Seeded in one transaction: 300 puts would each wait for a sync.
  std::string seed = "BEGIN;";
  // Seeded from the highest owner down, so a page in insertion order would fail. The digits in the
  // ids are zero-padded, which makes text order and number order agree.
  for (int n = 299; n >= 0; --n) {
    seed += "INSERT INTO blob VALUES ('h" + std::to_string(n) + "', 't', 0, x'');";
    seed += "INSERT INTO blob_owner VALUES ('h" + std::to_string(n) + "', '" +
            node_owner(n).key() + "');";
  }
  seed += "COMMIT;";
  raw_exec(seed);
  // Owner 0 now has two links, so a listing without duplicates removed would show it twice.
  put("another blob of the first owner", node_owner(0));

  auto first = archive_->owners_page(std::nullopt, 256);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 256u);
  for (int n = 0; n < 256; ++n) EXPECT_EQ((*first)[n], node_owner(n));

  // The cursor is exclusive: the first page ends at owner 255 and this one starts at 256, leaving
  // 300 - 256 = 44.
  auto rest = archive_->owners_page(first->back(), 256);
  ASSERT_TRUE(rest.has_value()) << rest.error();
  ASSERT_EQ(rest->size(), 44u);
  EXPECT_EQ(rest->front(), node_owner(256));
  EXPECT_EQ(rest->back(), node_owner(299));

  EXPECT_TRUE(archive_->owners_page(std::nullopt, 0).value().empty());
  // The limit is larger than SQLite's signed 64-bit integers can hold and must still mean "all
  // that remain", here owners 298 and 299.
  EXPECT_EQ(archive_->owners_page(node_owner(297), std::numeric_limits<std::uint64_t>::max())
                .value()
                .size(),
            2u);
}

// One unreadable key fails the whole page, so a caller cannot take a shortened list for the
// complete one.
TEST_F(ArchiveTest, AnOwnerKeyThatDoesNotParseFailsThePage) {
  put("x", node_owner(1));
  raw_exec("INSERT INTO blob_owner (hash, owner) SELECT hash, 'zzz' FROM blob");
  auto page = archive_->owners_page(std::nullopt, 256);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(store_text(page.error()),
            "archive : propriétaire illisible zzz : flux invalide : \"zzz\"");
  // A page that stops before the bad key is unaffected.
  EXPECT_EQ(archive_->owners_page(std::nullopt, 1).value().size(), 1u);

  // A key that parses but is stored as a blob sorts after every text cursor:
  // it is refused rather than handed back on every page.
  raw_exec("DELETE FROM blob_owner WHERE owner = 'zzz'");
  // The bytes are those of a valid key, so only the stored type can cause the refusal. SQLite
  // keeps a blob as a blob even in a TEXT column, so the cast survives the insert.
  raw_exec("INSERT INTO blob_owner (hash, owner) SELECT hash, CAST('" + node_owner(2).key() + "' AS BLOB) FROM blob");
  auto blob_key = archive_->owners_page(node_owner(1), 256);
  ASSERT_FALSE(blob_key.has_value());
  EXPECT_EQ(store_text(blob_key.error()), "archive : propriétaire illisible " + node_owner(2).key() +
                                              " : la clé n'est pas enregistrée comme un texte");
}

}  // namespace
}  // namespace qlr::archive::testing
