// An apply over a profile whose notes are there but whose archive lost the
// contents they name (a profile kept from before the installation that
// brought them): the real store and archive, the archive read and spoiled
// by SQLite itself.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/common/json_file.h"
#include "app/recovery_commands.h"
#include "e2e_fixture.h"
#include "model/node.h"
#include "ports/node_store.h"
#include "support/legacy_builders.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::E2eProfile;
using test::slurp;
using test::tree_digest;

// Every row of the archive's blob, owner and counter tables, in a fixed
// order, a blob by the digest of its bytes as SQLite returns them.
std::vector<std::string> archive_rows(const fs::path& file) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const char* queries[] = {"SELECT 'blob', hash, media_type, size, content FROM blob ORDER BY hash",
                           "SELECT 'owner', hash, owner FROM blob_owner ORDER BY hash, owner",
                           "SELECT 'counter', name, value FROM counter ORDER BY name"};
  for (const char* sql : queries) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (sqlite3_column_type(st, i) == SQLITE_BLOB) {
          const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
          const std::span<const std::uint8_t> content(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
          row += platform::sha256_hex(content);
        } else {
          row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        }
        row += '|';
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// Takes from the archive the contents of these owners and their
// attachments, as an archive from before their notes holds none of them.
void drop_contents(const fs::path& file, const std::vector<std::string>& owners) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  for (const std::string& owner : owners) {
    const std::string sql = "DELETE FROM blob WHERE hash IN (SELECT hash FROM blob_owner WHERE owner = '" + owner +
                            "'); DELETE FROM blob_owner WHERE owner = '" + owner + "';";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  EXPECT_EQ(sqlite3_exec(db, "UPDATE counter SET value = (SELECT count(*) FROM blob) WHERE name = 'blobs'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// The journal stream owning each long note's content, by legacy id.
std::vector<std::string> owners_of(const fs::path& profile, const std::vector<std::string>& ids) {
  std::vector<std::string> owners;
  auto store = store_factory().open_store(profile / "cognition");
  EXPECT_TRUE(store) << store.error().to_string();
  if (!store) return owners;
  for (const std::string& id : ids) {
    auto node = (*store)->nodes().by_logical_key(*legacy_logical_key("memory", id));
    EXPECT_TRUE(node && node->has_value() && (*node)->state.content.blob) << id;
    if (node && node->has_value()) owners.push_back(model::StreamId::node((*node)->header.id).key());
  }
  EXPECT_TRUE((*store)->close());
  return owners;
}

TEST(EndToEnd, AnApplyPutsBackTheContentsTheArchiveLost) {
  E2eProfile p;
  p.build_legacy_store();
  p.make_v3_profile();
  auto exported = export_command(p.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();

  // The demo store's long note and four more, each past the inline limit.
  auto read = read_bundle(p.bundle());
  ASSERT_TRUE(read) << read.error();
  LegacyBundle bundle = std::move(*read);
  const std::vector<std::string> long_ids = {"a-releve", "long-1", "long-2", "long-3", "long-4"};
  for (int i = 1; i <= 4; ++i) {
    bundle.atoms.push_back(test::atom("long-" + std::to_string(i)));
    bundle.atoms.back().content = "Relevé « " + std::to_string(i) + " »\n\t\"cité\" " + std::string(9000, 'a' + i);
  }
  const fs::path bundle_path = p.dir / "bundle.json";
  ASSERT_TRUE(write_json_pretty(bundle_path, to_json(bundle)));
  const BundleArgs args{p.profile.string(), bundle_path.string(), std::nullopt};
  const fs::path archive_file = p.profile / "archive" / "archive.sqlite3";

  auto first = apply_command(args, store_factory());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->report.knowledge_created, 8u);
  const std::vector<std::string> whole = archive_rows(archive_file);
  ASSERT_EQ(whole.size(), 5u + 5u + 1u);  // five contents, one owner each, the counter
  EXPECT_EQ(whole.back(), "counter|blobs|5|");

  struct Case {
    const char* what;
    std::vector<std::string> lost;  // the notes whose contents the live archive loses
    std::uint64_t restored;
  };
  const std::vector<Case> cases = {
      {"all there", {}, 0},
      {"three lost", {"a-releve", "long-2", "long-4"}, 3},
      {"all lost", long_ids, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drop_contents(archive_file, owners_of(p.profile, c.lost));
    EXPECT_EQ(archive_rows(archive_file).size(), whole.size() - 2 * c.lost.size());

    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto again = apply_command(args, store_factory());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->report.knowledge_created, 0u);
    EXPECT_EQ(again->report.knowledge_existing, 8u);
    EXPECT_EQ(again->report.knowledge_contents_restored, c.restored);
    // Every content back, byte for byte, attached to its note as before.
    EXPECT_EQ(archive_rows(archive_file), whole);

    const std::string receipt = slurp(fs::path(again->backup) / "apply-receipt.json");
    if (c.restored == 0)
      EXPECT_EQ(receipt.find("knowledge_contents_restored"), std::string::npos) << receipt;
    else
      // After the skipped list, the receipt's last key.
      EXPECT_TRUE(
          receipt.ends_with("\n  ],\n  \"knowledge_contents_restored\": " + std::to_string(c.restored) + "\n}"))
          << receipt;
  }
  auto verified = verify_command(args, store_factory());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(verified->verified);
}

// A lost content that the bundle holds with other bytes (the 0.2 note was
// changed since) cannot be put back: the apply fails, saying how many, and
// installs nothing.
TEST(EndToEnd, AnApplyOverAContentNeitherArchiveNorBundleHoldsFails) {
  E2eProfile p;
  p.make_v3_profile();
  LegacyBundle bundle;
  bundle.format = std::string(kBundleFormat);
  bundle.exported_at = *platform::parse_rfc3339("2026-01-01T00:00:00Z");
  bundle.source = "essai";
  bundle.atoms = {test::atom("long-1"), test::atom("long-2")};
  bundle.atoms[0].content = std::string(9000, 'x');
  bundle.atoms[1].content = std::string(9000, 'y');
  const fs::path bundle_path = p.dir / "bundle.json";
  ASSERT_TRUE(write_json_pretty(bundle_path, to_json(bundle)));
  const BundleArgs args{p.profile.string(), bundle_path.string(), std::nullopt};
  auto first = apply_command(args, store_factory());
  ASSERT_TRUE(first) << first.error();

  drop_contents(p.profile / "archive" / "archive.sqlite3", owners_of(p.profile, {"long-1", "long-2"}));
  bundle.atoms[1].content += "y";
  ASSERT_TRUE(write_json_pretty(bundle_path, to_json(bundle)));
  const std::string store_before = tree_digest(p.profile / "cognition");
  const std::string archive_before = tree_digest(p.profile / "archive");
  const std::size_t backups = test::backup_folders(p.profile).size();

  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  test::Ran applied = test::run_program(
      {QLR_TOOL_PATH, "apply", "--profile", p.profile.string(), "--bundle", bundle_path.string()}, p.dir.path());
  EXPECT_EQ(applied.status, 1);
  EXPECT_EQ(applied.out, "");
  EXPECT_EQ(applied.err,
            "ÉCHEC — import refusé dans la copie ; le profil actif est intact : l'archive du profil n'a plus le "
            "contenu de 1 note déjà présente, et le paquet ne le contient pas à l'identique : cet apply ne peut pas "
            "le remettre\n");
  EXPECT_EQ(tree_digest(p.profile / "cognition"), store_before);
  EXPECT_EQ(tree_digest(p.profile / "archive"), archive_before);
  EXPECT_EQ(test::backup_folders(p.profile).size(), backups);
  EXPECT_TRUE(fs::is_empty(p.profile / "recovery-staging"));
}

}  // namespace
}  // namespace qlr::app
