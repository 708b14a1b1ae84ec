/*
 * Pins the exact text of the receipts and of the Markdown inventory that accompanies an export.
 * The tests fill a receipt by hand, turn it into JSON or inventory lines, and compare the result
 * whole, so that key order, zero counts and line ends are fixed along with the values. Fields
 * about rare events are written only when they have something to say, and paths that are not valid
 * UTF-8 are shown with replacement characters instead of failing.
 */
#include "app/bundle/receipts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/bundle/inventory.h"
#include "support/temp_dir.h"

namespace qlr::app {
namespace {

// The result is dereferenced unchecked, so the parts must form a valid instant, with nanos below
// one second.
platform::UtcTime at(std::int64_t seconds, std::uint32_t nanos) { return *platform::UtcTime::from_parts(seconds, nanos); }

TEST(Receipts, ApplyReceiptKeepsTableOrder) {
  ApplyReceipt r;
  r.applied_at = at(1767225600, 0);  // a whole second: no fraction
  r.bundle = "b.json";
  r.bundle_sha256 = "ab";
  r.backup = "p/recovery-backups/20260101T000000.000Z";
  r.report.workspaces_created = 1;
  r.report.relations_created_or_existing = 2;
  r.report.skipped.push_back({"memory_edge", "", "une extrémité n'a pas été restaurée"});
  // The report's counters are written at the top level of the receipt, not in an object of their
  // own, and those at zero are written too.
  EXPECT_EQ(*json::to_pretty(*to_json(r)),
            "{\n  \"applied_at\": \"2026-01-01T00:00:00Z\",\n  \"bundle\": \"b.json\",\n"
            "  \"bundle_sha256\": \"ab\",\n  \"backup\": \"p/recovery-backups/20260101T000000.000Z\",\n"
            "  \"workspaces_created\": 1,\n  \"workspaces_existing\": 0,\n  \"subjects_created\": 0,\n"
            "  \"subjects_existing\": 0,\n  \"knowledge_created\": 0,\n  \"knowledge_existing\": 0,\n"
            "  \"relations_created_or_existing\": 2,\n  \"requires_reprocessing\": 0,\n  \"skipped\": [\n"
            "    {\n      \"kind\": \"memory_edge\",\n      \"legacy_id\": \"\",\n"
            "      \"reason\": \"une extrémité n'a pas été restaurée\"\n    }\n  ]\n}");
  // An empty skipped list stays as [], so a reader can count on the key. The restored contents set
  // next behave the other way and have no key at zero.
  r.report.skipped.clear();
  EXPECT_NE(json::to_pretty(*to_json(r))->find("\"skipped\": []"), std::string::npos);
  // Contents put back follow the table, and only when there are some.
  r.report.knowledge_contents_restored = 3;
  EXPECT_TRUE(json::to_pretty(*to_json(r))->ends_with("  \"skipped\": [],\n  \"knowledge_contents_restored\": 3\n}"));
  // Paths that are not UTF-8 are given in their display form: the receipt
  // comes once the profile is installed.
  r.bundle = "b\xff.json";
  // The byte C3 opens a two-byte sequence that never comes. It is replaced by U+FFFD, whose UTF-8
  // form is EF BF BD, just as the stray FF is in the bundle path.
  r.backup = "p/\xc3";
  auto shown = to_json(r);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->find("bundle")->as_string(), "b\xEF\xBF\xBD.json");
  EXPECT_EQ(shown->find("backup")->as_string(), "p/\xEF\xBF\xBD");
}

TEST(Receipts, VerifyReceiptAndInstantFractions) {
  VerifyReceipt r;
  // 1500000 nanoseconds are 0.0015 second. The fraction is written with six digits, .001500, since
  // three would lose the half millisecond.
  r.verified_at = at(1767225600, 1500000);
  r.bundle = "b.json";
  r.bundle_sha256 = "ab";
  r.missing.push_back({"workspace", "w1"});
  EXPECT_EQ(*json::to_pretty(*to_json(r)),
            "{\n  \"verified_at\": \"2026-01-01T00:00:00.001500Z\",\n  \"bundle\": \"b.json\",\n"
            "  \"bundle_sha256\": \"ab\",\n  \"workspaces_expected\": 0,\n  \"workspaces_found\": 0,\n"
            "  \"subjects_expected\": 0,\n  \"subjects_found\": 0,\n  \"knowledge_expected\": 0,\n"
            "  \"knowledge_found\": 0,\n  \"requires_reprocessing\": 0,\n  \"missing\": [\n"
            "    {\n      \"kind\": \"workspace\",\n      \"legacy_id\": \"w1\"\n    }\n  ],\n"
            "  \"verified\": false\n}");
  // E9 announces a three-byte sequence, but t cannot continue it. The E9 alone is replaced and the
  // t is kept, which gives two replacement characters around it.
  r.bundle = "\xe9t\xe9.json";
  auto shown = to_json(r);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->find("bundle")->as_string(), "\xEF\xBF\xBDt\xEF\xBF\xBD.json");
}

TEST(Inventory, SixteenLinesEndedByALineFeed) {
  test::TempDir dir;
  // An older and longer inventory is put in place first: a write that did not cut the file would
  // leave some of its 5000 letters after the new text.
  std::ofstream(dir / "INVENTAIRE.md") << std::string(5000, 'x');
  ExportReceipt r;
  r.bundle = "/sortie été/legacy-memory.bundle.json";
  r.bundle_sha256 = "00ff";
  r.relations = 3;
  ASSERT_TRUE(write_inventory(dir.path(), r));
  std::ifstream in(dir / "INVENTAIRE.md");
  // The extra parentheses around the first argument make this a variable; without them the line
  // would declare a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "# Inventaire de récupération Quorin 0.2\n\n"
            "- Bundle : `/sortie été/legacy-memory.bundle.json`\n"
            "- SHA-256 : `00ff`\n"
            "- Espaces : 0\n- Sujets : 0\n- Atomes : 0\n- Relations : 3\n"
            "- Atomes restaurables directement sans modèle : 0\n"
            "- Éléments conservés pour retraitement V3 : 0\n"
            "- Éléments conservés sans correspondance directe : 0\n\n"
            "Le détail des éléments à retraiter se trouve dans `reprocessing-manifest.json`.\n"
            "Les notes et comptes rendus restent dans le bundle, y compris ceux créés\n"
            "avant l'ajout explicite du rôle `Evidence`. Ils ne sont pas convertis\n"
            "silencieusement en connaissances V3.\n");
  // The folder must already exist: write_inventory does not make it, and gives the system's error
  // under its own label.
  EXPECT_EQ(write_inventory(dir / "absent", r).error(), "écriture de l'inventaire : No such file or directory");
}

// What the export left out of the copy of the 0.2 store comes after the
// counts, in the receipt and in the inventory, only when there is any: an
// export that left nothing out writes the keys and lines it always wrote.
TEST(Receipts, ExportReceiptAndInventoryNameWhatWasLeftOutOfTheCopy) {
  ExportReceipt r;
  r.bundle = "/sortie/legacy-memory.bundle.json";
  r.bundle_sha256 = "00ff";
  r.source_copy = "/sortie/legacy-source-copy.vkv";
  r.atoms = 2;
  r.directly_restorable_atoms = 2;
  // Left without its closing brace so that both expected receipts can be built from it, one closed
  // at once and one with further keys.
  const std::string counts =
      "{\n  \"bundle\": \"/sortie/legacy-memory.bundle.json\",\n  \"bundle_sha256\": \"00ff\",\n"
      "  \"source_copy\": \"/sortie/legacy-source-copy.vkv\",\n  \"workspaces\": 0,\n  \"subjects\": 0,\n"
      "  \"atoms\": 2,\n  \"relations\": 0,\n  \"directly_restorable_atoms\": 2,\n"
      "  \"requires_reprocessing\": 0,\n  \"preserved_without_direct_mapping\": 0";
  EXPECT_EQ(*json::to_pretty(*to_json(r)), counts + "\n}");
  const std::string head =
      "# Inventaire de récupération Quorin 0.2\n\n"
      "- Bundle : `/sortie/legacy-memory.bundle.json`\n"
      "- SHA-256 : `00ff`\n"
      "- Espaces : 0\n- Sujets : 0\n- Atomes : 2\n- Relations : 0\n"
      "- Atomes restaurables directement sans modèle : 2\n"
      "- Éléments conservés pour retraitement V3 : 0\n"
      "- Éléments conservés sans correspondance directe : 0\n";
  // The tail begins with the blank line that ends the list, so extra items can be inserted between
  // head and tail without breaking the list in two.
  const std::string tail =
      "\nLe détail des éléments à retraiter se trouve dans `reprocessing-manifest.json`.\n"
      "Les notes et comptes rendus restent dans le bundle, y compris ceux créés\n"
      "avant l'ajout explicite du rôle `Evidence`. Ils ne sont pas convertis\n"
      "silencieusement en connaissances V3.\n";
  EXPECT_EQ(inventory_text(r), head + tail);

  r.source_repair = "fin déchirée du journal coupée (segment 0, 3 octets retirés)";
  r.source_entries_left_out = {".fseventsd/", "Icon\r", "clog/._00000000000000000000.clog"};
  // JSON can carry the carriage return of "Icon\r" as an escape, so the receipt keeps the exact
  // name.
  EXPECT_EQ(*json::to_pretty(*to_json(r)),
            counts +
                ",\n  \"source_repair\": \"fin déchirée du journal coupée (segment 0, 3 octets retirés)\",\n"
                "  \"source_entries_left_out\": [\n    \".fseventsd/\",\n    \"Icon\\r\",\n"
                "    \"clog/._00000000000000000000.clog\"\n  ]\n}");
  // A name's control character would break its line.
  EXPECT_EQ(inventory_text(r), head +
                                   "- Réparation de la copie : fin déchirée du journal coupée (segment 0, 3 octets "
                                   "retirés)\n"
                                   "- Fichiers d'autres programmes laissés hors de la copie : 3\n"
                                   "  - `.fseventsd/`\n"
                                   "  - `Icon\xEF\xBF\xBD`\n"
                                   "  - `clog/._00000000000000000000.clog`\n" +
                                   tail);
}

}  // namespace
}  // namespace qlr::app
