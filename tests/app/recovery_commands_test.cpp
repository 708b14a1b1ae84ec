/*
 * Runs export, apply, verify and the command dispatch in this process on a scratch profile, with
 * doubles for the old store's engine and the new stores. Export copies the old store, queries that
 * copy and writes a bundle; apply imports the bundle into a staging copy of the profile's folders,
 * which then replaces the live ones while these go to a backup; verify looks for the bundle's
 * objects in the profile. Most tests therefore export before they apply or verify. Failures are
 * set on a double or on disk, and the tests check both the error text and what the run left
 * behind.
 */
#include "app/recovery_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/bundle/legacy_bundle.h"
#include "app/bundle_input.h"
#include "app/common/profile_files.h"
#include "platform/env.h"
#include "store_double.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;

using test::slurp;

// Takes the value out without looking for an error, so it is for text known to be JSON: the
// literals of these tests and the receipts the tool wrote.
json::Value parse(std::string_view text) { return *json::parse(text); }

// What the engine returns for the four statements of the export query.
struct EngineDouble {
  // One result per statement, in the order workspaces, subjects, atoms, relations. An entry may
  // itself be a failure: one at index 2 makes the export fail on the atoms, one at index 3 on the
  // relations.
  std::vector<Result<json::Value>> results;
  // This field and the next two record what the command asked of the engine. A test reads an empty
  // one as a step that was not reached, so a double used for a second run needs the field cleared
  // first.
  std::string connected_path;
  std::string selected;
  std::string query;
  Result<void> select_outcome{};
  // Left empty, the client reports no repair at all, which differs from a CopyRepair whose fields
  // are zero.
  std::optional<CopyRepair> repair;

  // The connector and the clients it makes hold this double's address, so the double must outlive
  // them and must not be moved. Assigning a fresh EngineDouble to the same object keeps the
  // address and is fine.
  EngineConnector connector() {
    return [this](const std::string& path) -> Result<std::unique_ptr<EngineClient>> {
      connected_path = path;
      struct Client : EngineClient {
        EngineDouble* owner;
        explicit Client(EngineDouble* o) : owner(o) {}
        Result<void> use_ns_db(std::string_view ns, std::string_view db) override {
          // Recorded before the outcome is returned, so a refused selection leaves its trace too.
          owner->selected = std::string(ns) + "/" + std::string(db);
          return owner->select_outcome;
        }
        Result<QueryResponse> query(std::string_view text) override {
          owner->query = text;
          // The results are copied, not moved out, so a later query on the same double finds them
          // again.
          return QueryResponse{owner->results};
        }
        std::optional<CopyRepair> repair() const override { return owner->repair; }
      };
      return std::unique_ptr<EngineClient>(std::make_unique<Client>(this));
    };
  }
};

// Rows of a small 0.2 store: one workspace, one subject, four atoms of the
// three classes and one relation between the two importable atoms.
std::vector<Result<json::Value>> legacy_rows() {
  // a1 has the profile scope and a2 a subject that is among the rows, so both can be imported. n1
  // is set apart by its atom_type for reprocessing, and p1 by its Workspace scope, which is only
  // preserved. The relation comes as a single object instead of an array of one, and must be
  // counted as one row all the same.
  return {
      parse(R"([{"id":"w1","name":"Travail","icon":null,"color":"bleu","created_at":"2025-01-01T00:00:00Z","updated_at":null}])"),
      parse(R"([{"id":"s1","subject_type":null,"workspace_id":"w1","parent_subject_id":null,"name":"Projet A",
                 "objective":null,"description":null,"icon":null,"color":null,"tags":[],"origin":null,
                 "lifecycle":null,"archived":false,"created_at":null,"updated_at":null}])"),
      parse(R"([{"id":"a1","scope":"Profile","title":"Un","content":"premier","status":"Validé","provenance":{},
                 "merged_sources":[],"tags":["x"]},
                {"id":"a2","scope":"Subject","subject_id":"s1","title":"Deux","content":"second","status":"Actif",
                 "provenance":{"availability":"Ok"},"merged_sources":[],"tags":[]},
                {"id":"n1","atom_type":"NoteSession","scope":"Profile","title":"Note","content":"",
                 "status":"Actif","provenance":{},"merged_sources":[],"tags":[]},
                {"id":"p1","scope":"Workspace","title":"Ailleurs","content":"c","status":"Actif","provenance":{},
                 "merged_sources":[],"tags":[]}])"),
      parse(R"({"id":"r1","from_atom":"a1","to_atom":"a2","relation_type":"Confirms","score":0.5,"reason":null,
                "status":"Validé","created_by":"Human","created_at":null,"last_confirmed_at":null})"),
  };
}

// The order of the members matters: profile and output are built from dir, so dir comes first. It
// is also destroyed last, after the doubles declared below it.
struct ScratchProfile {
  test::TempDir dir;
  fs::path profile = dir / "profil";
  fs::path output = dir / "export";
  EngineDouble engine;
  test::StoreDouble stores;

  ScratchProfile() {
    // Each folder gets one small file with a text of its own, by which a test can recognise the
    // data after a copy or a move. The output folder is not made here, because export refuses a
    // destination that already exists.
    fs::create_directories(profile / "quorin-vesk.vkv" / "clog");
    std::ofstream(profile / "quorin-vesk.vkv" / "clog" / "00000000000000000000.clog") << "journal";
    fs::create_directories(profile / "cognition");
    std::ofstream(profile / "cognition" / "CURRENT") << "live";
    fs::create_directories(profile / "archive");
    std::ofstream(profile / "archive" / "archive.sqlite3") << "blobs";
    engine.results = legacy_rows();
  }
  // The middle argument names the old store; left out, the export takes quorin-vesk.vkv in the
  // profile, as the source written in the bundle shows.
  ExportArgs export_args() const { return {profile.string(), std::nullopt, output.string()}; }
  // Points at the bundle where export writes it, so these arguments are of use only after a
  // successful export to the default output. The digest is optional, and most runs give none.
  BundleArgs bundle_args(std::optional<std::string> sha = std::nullopt) const {
    return {profile.string(), (output / "legacy-memory.bundle.json").string(), std::move(sha)};
  }
};

TEST(ExportCommand, WritesTheBundleManifestsInventoryAndReceipt) {
  ScratchProfile s;
  auto receipt = export_command(s.export_args(), s.engine.connector());
  ASSERT_TRUE(receipt) << receipt.error();
  // Opened where the output is built, before it takes its name.
  EXPECT_EQ(s.engine.connected_path,
            (s.dir / "export.quorin-legacy-recovery.partiel" / "legacy-source-copy.vkv").string());
  EXPECT_EQ(s.engine.selected, "quorin/vesk");
  EXPECT_EQ(s.engine.query, legacy_export_query());
  EXPECT_EQ(slurp(s.output / "legacy-source-copy.vkv" / "clog" / "00000000000000000000.clog"), "journal");

  // The three classes share out the atoms with none counted twice or lost: 2 restorable + 1 to
  // reprocess + 1 preserved = 4.
  EXPECT_EQ(receipt->atoms, 4u);
  EXPECT_EQ(receipt->relations, 1u);
  EXPECT_EQ(receipt->directly_restorable_atoms, 2u);
  EXPECT_EQ(receipt->requires_reprocessing, 1u);
  EXPECT_EQ(receipt->preserved_without_direct_mapping, 1u);

  auto bundle = read_bundle(s.output / "legacy-memory.bundle.json");
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->source, (s.profile / "quorin-vesk.vkv").string());
  EXPECT_EQ(bundle->workspaces[0].color, "bleu");
  // 0.5 has an exact binary form, so comparing floats for equality holds here; a score such as 0.1
  // would depend on how it was rounded.
  EXPECT_EQ(bundle->relations[0].score, 0.5f);
  // Compared whole, so indentation, key order and the absence of a final newline all count, and a
  // null atom_type must be written as null in the second manifest, not left out.
  EXPECT_EQ(slurp(s.output / "reprocessing-manifest.json"),
            "[\n  {\n    \"legacy_id\": \"n1\",\n    \"atom_type\": \"NoteSession\",\n    \"title\": \"Note\",\n"
            "    \"reason\": \"note de tour à reconstruire selon le contrat V3\"\n  }\n]");
  EXPECT_EQ(slurp(s.output / "preserved-only-manifest.json"),
            "[\n  {\n    \"legacy_id\": \"p1\",\n    \"atom_type\": null,\n    \"title\": \"Ailleurs\",\n"
            "    \"reason\": \"portée 0.2 sans équivalent V3\"\n  }\n]");

  // Computed afresh from the finished file, then expected in both the receipt and the inventory: a
  // bundle changed after its digest was taken would show here.
  const std::string digest = *sha256_file(s.output / "legacy-memory.bundle.json");
  EXPECT_EQ(receipt->bundle_sha256, digest);
  EXPECT_NE(slurp(s.output / "INVENTAIRE.md").find("- SHA-256 : `" + digest + "`\n"), std::string::npos);
  json::Value file_receipt = parse(slurp(s.output / "export-receipt.json"));
  EXPECT_EQ(file_receipt, *to_json(*receipt));
  // The keys of an object are kept in sequence, and this pins bundle as the first one of the
  // receipt.
  EXPECT_EQ(file_receipt.as_object()[0].key, "bundle");
}

TEST(ExportCommand, EmptyStoreAndRefusals) {
  ScratchProfile s;
  // One empty array per statement: a store without any rows still exports, and its manifests are
  // written as empty lists, not left out.
  s.engine.results = {json::Value::array(), json::Value::array(), json::Value::array(), json::Value::array()};
  auto empty = export_command(s.export_args(), s.engine.connector());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(slurp(s.output / "reprocessing-manifest.json"), "[]");
  // Both counts are unsigned, so a sum of 0 covers the two at once.
  EXPECT_EQ(empty->atoms + empty->directly_restorable_atoms, 0u);

  // The same output again: refused before anything is copied or opened.
  s.engine.connected_path.clear();
  // The first export filled connected_path, hence the clearing above; that it stays empty shows
  // that the refusal came before the engine was reached.
  EXPECT_EQ(export_command(s.export_args(), s.engine.connector()).error(),
            "la destination existe déjà : " + s.output.string());
  EXPECT_TRUE(s.engine.connected_path.empty());

  // The store named here exists but is a plain file, so the error must tell its kind and not call
  // it absent. The output gets a new name, as the first one is taken and would be refused for that
  // reason instead.
  ExportArgs no_store = s.export_args();
  no_store.legacy_store = (s.profile / "cognition" / "CURRENT").string();
  no_store.output = (s.dir / "o2").string();
  EXPECT_EQ(export_command(no_store, s.engine.connector()).error(),
            "ancien magasin refusé : " + *no_store.legacy_store + " est un fichier, pas un dossier");
  EXPECT_FALSE(fs::exists(s.dir / "o2"));

  // A destination inside the legacy store is refused before anything is
  // written there, also when reached through "..".
  for (const fs::path& inside : {s.profile / "quorin-vesk.vkv" / "out",
                                 s.profile / "quorin-vesk.vkv" / "a" / ".." / "out2"}) {
    // The second path goes through a folder "a" that does not exist and comes back out, so it
    // still ends in the store as out2. The check has to see through that, while the error repeats
    // the path as it was given.
    ExportArgs into_store = s.export_args();
    into_store.output = inside.string();
    EXPECT_EQ(export_command(into_store, s.engine.connector()).error(),
              "la destination est dans l'ancien magasin : " + inside.string());
  }
  EXPECT_FALSE(fs::exists(s.profile / "quorin-vesk.vkv" / "out"));
  EXPECT_FALSE(fs::exists(s.profile / "quorin-vesk.vkv" / "out2"));
}

// Each row breaks one step of an otherwise good export, and the error must start with that step's
// name where it has one. The rows go from selecting the database to checking the decoded bundle.
TEST(ExportCommand, EngineAndRowFailuresCarryTheirStep) {
  struct Case {
    const char* name;
    std::function<void(EngineDouble&)> spoil;
    std::string error;
  };
  // In the last row each workspace decodes well by itself, and only the two together show that the
  // id w is used twice. The row before it has an id but no name, so decoding alone fails.
  const std::vector<Case> cases = {
      {"select", [](EngineDouble& e) { e.select_outcome = fail(ErrorText("espace absent")); },
       "sélection quorin/vesk : espace absent"},
      {"statement", [](EngineDouble& e) { e.results[2] = fail(ErrorText("table inconnue")); },
       "décodage des atomes 0.2 : table inconnue"},
      {"row", [](EngineDouble& e) { e.results[1] = parse(R"([{"id":"s"}])"); },
       "décodage des sujets 0.2 : missing field `name`"},
      {"duplicate", [](EngineDouble& e) { e.results[0] = parse(R"([{"id":"w","name":"A"},{"id":"w","name":"B"}])"); },
       "workspace dupliqué : w"},
  };
  for (const Case& c : cases) {
    // A profile for each row: a spoiled double would carry its failure into the next row.
    ScratchProfile s;
    c.spoil(s.engine);
    auto r = export_command(s.export_args(), s.engine.connector());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(s.output / "legacy-memory.bundle.json")) << c.name;
    // The output is built under another name and takes its own only at the end, so a failed run
    // must leave nothing at the final name, not even an empty folder.
    EXPECT_FALSE(fs::exists(s.output)) << c.name;
  }
}

// A failed export takes away the folders it made, so that the same
// destination can be given again, and leaves alone those that were there.
TEST(ExportCommand, AFailedExportLeavesNoFolderItMadeBehind) {
  // An empty first_made or kept leaves its check out, since a row may make no folder or have no
  // earlier file to protect.
  struct Case {
    const char* name;
    fs::path output;  // below the scratch folder
    std::function<void(ScratchProfile&)> spoil;
    std::string error;     // below the scratch folder, "@" standing for it
    fs::path first_made;   // the uppermost folder the run made, gone afterwards
    fs::path kept;         // a file there before the run, still there
  };
  // The uppermost folder made depends on what was there: for neuf/plus/export with no neuf, all
  // three are new and neuf itself must go; for ancien/export with ancien already there, only the
  // last one goes.
  const std::vector<Case> cases = {
      {"query fails", "export", [](ScratchProfile& s) { s.engine.results[2] = fail(ErrorText("table inconnue")); },
       "décodage des atomes 0.2 : table inconnue", "export", ""},
      {"trailing separator", "export/",
       [](ScratchProfile& s) { s.engine.results[3] = fail(ErrorText("table inconnue")); },
       "décodage des relations 0.2 : table inconnue", "export", ""},
      {"new parents", "neuf/plus/export",
       [](ScratchProfile& s) { s.engine.select_outcome = fail(ErrorText("espace absent")); },
       "sélection quorin/vesk : espace absent", "neuf", ""},
      {"parent there before", "ancien/export",
       [](ScratchProfile& s) {
         fs::create_directories(s.dir / "ancien");
         std::ofstream(s.dir / "ancien" / "note.txt") << "à moi";
         s.engine.results[0] = parse(R"([{"id":"w","name":"A"},{"id":"w","name":"B"}])");
       },
       "workspace dupliqué : w", "ancien/export", "ancien/note.txt"},
      // Under one of the store's own names: another program's is left out.
      {"link in the 0.2 store", "export",
       [](ScratchProfile& s) { fs::create_symlink("/etc", s.profile / "quorin-vesk.vkv" / "manifest"); },
       "lien symbolique refusé dans le magasin : @/profil/quorin-vesk.vkv/manifest", "export", ""},
      {"output there before", "export",
       [](ScratchProfile& s) {
         fs::create_directories(s.dir / "export");
         std::ofstream(s.dir / "export" / "note.txt") << "à moi";
       },
       "la destination existe déjà : @/export", "", "export/note.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchProfile s;
    ExportArgs args = s.export_args();
    // Turned to a string with its ending kept: "export/" still ends in a separator, which makes
    // its last path component empty. Code that takes the parent or the name from such a path gets
    // another answer than for "export".
    args.output = (s.dir / c.output).string();
    c.spoil(s);
    auto r = export_command(args, s.engine.connector());
    ASSERT_FALSE(r);
    std::string error = c.error;
    // Only the first "@" is replaced, which is enough as no expected error holds more than one.
    // The scratch folder's name is not known until the row runs, so the table cannot spell it out.
    if (auto at = error.find('@'); at != std::string::npos) error.replace(at, 1, s.dir.path().string());
    EXPECT_EQ(r.error(), error);
    if (!c.first_made.empty()) {
      EXPECT_FALSE(fs::exists(s.dir / c.first_made));
      // Cleaning must also stop at the right level. For "export" the parent path is empty, so this
      // looks at the scratch folder itself; for ancien/export it looks at ancien.
      EXPECT_TRUE(fs::exists(s.dir / c.first_made.parent_path()));
    }
    if (!c.kept.empty()) {
      EXPECT_EQ(slurp(s.dir / c.kept), "à moi");
      // A row with an earlier file ends here: where that file lies in the destination, a new run
      // would rightly be refused again.
      continue;
    }
    // Mended, the next run takes the same destination.
    s.engine = EngineDouble{};
    s.engine.results = legacy_rows();
    // Only the link row put something at this name; for the others remove finds nothing and
    // returns false without an error. On a link it removes the link itself, not what it points to.
    fs::remove(s.profile / "quorin-vesk.vkv" / "manifest");
    auto again = export_command(args, s.engine.connector());
    EXPECT_TRUE(again) << again.error();
  }
}

// What opening the copy repaired decides: a cut torn tail is reported, a
// repair that may have lost committed records refuses the export.
TEST(ExportCommand, RepairedCopy) {
  struct Case {
    const char* name;
    bool cut_off_at_end;
    bool last_commit_may_be_partial;
    std::uint64_t partial_commit_records;
    std::string outcome;  // the receipt's repair text, or the error
  };
  // This opening serves twice: it begins the expected errors, and further down it tells the rows
  // that must be refused from those that only report a repair.
  const std::string lost = "ouverture de la copie VeldrinKV : réparation avec perte de données : ";
  const std::string tail = ". L'ancien magasin est intact ; aucun bundle n'a été écrit.";
  // Two things refuse the export: a cut that was not at the end of the log, or doubt about the
  // last commit kept, even when the cut was at the end. Two records of an unfinished transaction
  // are no reason, as they were never committed; they are only named in the report.
  const std::vector<Case> cases = {
      {"torn tail", true, false, 0, "fin déchirée du journal coupée (segment 3, 17 octets retirés)"},
      {"torn commit", true, false, 2,
       "fin déchirée du journal coupée (segment 3, 17 octets retirés, dont 2 enregistrements d'une transaction "
       "inachevée)"},
      {"mid-log", false, false, 0,
       lost + "des enregistrements ont été retirés avant la fin du journal, au segment 3, octet 420 (checksum) : "
              "17 octets retirés" + tail},
      {"last commit unsure", true, true, 0,
       lost + "la dernière transaction gardée est peut-être incomplète, au segment 3, octet 420 (checksum) : "
              "17 octets retirés" + tail},
  };
  for (const Case& c : cases) {
    ScratchProfile s;
    // Segment 3, offset 420 and 17 bytes are the same for all rows, so only the two flags and the
    // record count decide the outcome.
    CopyRepair r;
    r.segment_id = 3;
    r.damage_offset = 420;
    r.damage = "checksum";
    r.bytes_removed = 17;
    r.cut_off_at_end = c.cut_off_at_end;
    r.last_commit_may_be_partial = c.last_commit_may_be_partial;
    r.partial_commit_records = c.partial_commit_records;
    s.engine.repair = r;
    auto receipt = export_command(s.export_args(), s.engine.connector());
    if (c.outcome.starts_with(lost)) {
      ASSERT_FALSE(receipt) << c.name;
      EXPECT_EQ(receipt.error(), c.outcome) << c.name;
      EXPECT_FALSE(fs::exists(s.output / "legacy-memory.bundle.json")) << c.name;
      // The refusal must come before the query is sent, not after rows from a damaged copy were
      // read.
      EXPECT_TRUE(s.engine.query.empty()) << c.name;
    } else {
      ASSERT_TRUE(receipt) << c.name << ": " << receipt.error();
      EXPECT_EQ(receipt->source_repair, c.outcome) << c.name;
      json::Value written = parse(slurp(s.output / "export-receipt.json"));
      EXPECT_EQ(written.as_object().back().key, "source_repair") << c.name;
      EXPECT_NE(slurp(s.output / "INVENTAIRE.md").find("- Réparation de la copie : " + c.outcome + "\n"),
                std::string::npos)
          << c.name;
    }
  }
}

// The store opens with a write and cache budget fit for one import, unless
// the user chose one.
TEST(RecoveryRoundTrip, TheStoreEnvironmentSetsAMemoryBudgetAndKeepsTheUsersChoice) {
  const std::pair<const char*, const char*> budget[] = {
      {"VELDRIN_ROCKSDB_WRITE_BUFFER_SIZE", "32MiB"},       {"VELDRIN_ROCKSDB_MAX_WRITE_BUFFER_NUMBER", "4"},
      {"VELDRIN_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", "1"}, {"VELDRIN_ROCKSDB_BLOCK_CACHE_SIZE", "64MiB"},
      {"VELDRIN_ROCKSDB_COMPACTION_READAHEAD_SIZE", "2MiB"}, {"VELDRIN_ROCKSDB_MAX_CONCURRENT_SUBCOMPACTIONS", "1"},
  };
  // The environment belongs to the whole process, so what was there is kept and put back at the
  // end, a variable that was absent being removed again. Without this, later tests would run under
  // this test's budget.
  std::vector<std::pair<std::string, std::optional<std::string>>> before;
  for (const auto& [name, value] : budget) {
    before.emplace_back(name, platform::env_get(name));
    platform::env_remove(name).value();
  }
  // Set after all six were removed, so this is the one value present when the budget is laid: it
  // must stay 1GiB, and the five others must be filled in.
  platform::env_set("VELDRIN_ROCKSDB_BLOCK_CACHE_SIZE", "1GiB").value();
  ASSERT_TRUE(prepare_store_environment());
  for (const auto& [name, value] : budget) {
    // The string_view makes this a comparison of the text; two const char* would be compared by
    // address.
    const std::string want = std::string_view(name) == "VELDRIN_ROCKSDB_BLOCK_CACHE_SIZE" ? "1GiB" : value;
    EXPECT_EQ(platform::env_get(name), want) << name;
  }
  for (const auto& [name, value] : before) {
    if (value) {
      platform::env_set(name, *value).value();
    } else {
      platform::env_remove(name).value();
    }
  }
}

// Carries one bundle through the three commands and then applies it again, to show that a second
// import finds what the first one made.
TEST(RecoveryRoundTrip, ExportApplyVerify) {
  ScratchProfile s;
  // Set on purpose beforehand, so that its absence after the apply shows that the apply removed
  // it.
  platform::env_set("VELDRIN_ROCKSDB_BACKGROUND_FLUSH", "true").value();
  auto exported = export_command(s.export_args(), s.engine.connector());
  ASSERT_TRUE(exported) << exported.error();

  // The digest in upper case is accepted.
  std::string upper = exported->bundle_sha256;
  // toupper takes only values an unsigned char can hold, or EOF, hence the cast before the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto applied = apply_command(s.bundle_args(upper), s.stores.factory());
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(platform::env_get("VELDRIN_SYNC_DATA"), "true");
  EXPECT_FALSE(platform::env_get("VELDRIN_ROCKSDB_BACKGROUND_FLUSH"));
  // From the four atoms of the bundle only a1 and a2 become knowledge; the counts below must agree
  // with the classes the export found.
  EXPECT_EQ(applied->report.workspaces_created, 1u);
  EXPECT_EQ(applied->report.subjects_created, 1u);
  EXPECT_EQ(applied->report.knowledge_created, 2u);
  EXPECT_EQ(applied->report.relations_created_or_existing, 1u);
  EXPECT_EQ(applied->report.requires_reprocessing, 1u);
  ASSERT_EQ(applied->report.skipped.size(), 1u);

  const fs::path backup(applied->backup);
  EXPECT_EQ(backup.parent_path(), s.profile / "recovery-backups");
  // The backup holds the folder that was live before the run, so it has the old CURRENT and no
  // file of the store double. The import wrote to the copy, which now stands in the profile with
  // both files.
  EXPECT_EQ(slurp(backup / "cognition" / "CURRENT"), "live");
  EXPECT_FALSE(fs::exists(backup / "cognition" / "store-double.txt"));
  EXPECT_EQ(slurp(s.profile / "cognition" / "CURRENT"), "live");  // the copy carries the live files
  EXPECT_TRUE(fs::exists(s.profile / "cognition" / "store-double.txt"));
  EXPECT_TRUE(fs::exists(s.profile / "archive" / "archive-double.txt"));
  // is_empty throws on a path that does not exist, so this also says that the staging folder
  // itself stays while the run's own folder in it goes.
  EXPECT_TRUE(fs::is_empty(s.profile / "recovery-staging"));
  EXPECT_EQ(parse(slurp(backup / "apply-receipt.json")), *to_json(*applied));

  auto verified = verify_command(s.bundle_args(), s.stores.factory());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(verified->verified);
  EXPECT_EQ(verified->knowledge_expected, 2u);
  EXPECT_EQ(verified->knowledge_found, 2u);
  EXPECT_EQ(verified->requires_reprocessing, 1u);

  // A second apply finds everything and installs again. Runs are named by
  // the millisecond: a run within the same one would be refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto again = apply_command(s.bundle_args(), s.stores.factory());
  ASSERT_TRUE(again) << again.error();
  // The same bundle again must create nothing: the 2 atoms made by the first run are now counted
  // as existing.
  EXPECT_EQ(again->report.knowledge_existing, 2u);
  EXPECT_EQ(again->report.workspaces_created, 0u);
}

// The bundle path is a pipe that hands out one bundle to the first reader
// and another to the second: the digest must name the bundle that was
// decoded, which only a single read of the file can promise.
TEST(BundleInput, TheDigestNamesTheBytesThatWereDecoded) {
  test::TempDir dir;
  const fs::path profile = dir / "profil";
  fs::create_directories(profile);
  const fs::path pipe = dir / "bundle.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto text = [](const std::string& source) {
    return R"({"format":"quorin.legacy-memory-bundle/v1","exported_at":"2026-03-01T08:00:00Z","source":")" + source +
           R"(","workspaces":[],"subjects":[],"atoms":[],"relations":[]})";
  };
  // The two texts differ only in their source, which is what later tells which of them was
  // decoded.
  const std::string first = text("/premier"), second = text("/second");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Opening a pipe for writing waits until someone opens it for reading, so the first bundle is
    // held back until the read in the main thread begins.
    int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // The text is far below the 512 bytes that POSIX lets a pipe take as one undivided write, so a
    // short write would be an error and needs no loop.
    EXPECT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ::close(fd);
    // A writer cannot open a pipe that has no reader: the second round
    // starts once the first reader has let go, and only for a new reader.
    while ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0) {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // With O_NONBLOCK the open fails at once while there is no reader, so this loop keeps asking.
    // If the bundle is read only once, no second reader comes and the flag ends the loop; if it
    // were read again, that reader would get the second text.
    while (!done.load()) {
      fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        EXPECT_EQ(::write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  HeldStores held;
  // The path goes along with the text already read from it. Opening the path once more for the
  // digest would fetch the other bundle, and the digest below would no longer match.
  auto checked = check_bundle_input(profile.string(), pipe.string(), read_bundle_text(pipe), std::nullopt, held);
  // Must come before the join: the writer, still waiting for a second reader, would otherwise
  // never end.
  done = true;
  writer.join();
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->bundle.source, "/premier");
  // The digest hangs on every byte of the first text, so an edit of the JSON above, even of its
  // spacing, calls for a new value here.
  EXPECT_EQ(checked->sha256, "48ed9b5dce0b68e9b3e4b865a48d465e1cb95b2ed96991c4dce545e87a7a5f20");
}

// An absent archive is no refusal, unlike an absent cognition folder: the new one is installed,
// and the backup has no archive because there was nothing to set aside.
TEST(ApplyCommand, ProfileWithoutArchiveGetsTheNewOne) {
  ScratchProfile s;
  fs::remove_all(s.profile / "archive");
  ASSERT_TRUE(export_command(s.export_args(), s.engine.connector()));
  auto applied = apply_command(s.bundle_args(), s.stores.factory());
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(fs::exists(s.profile / "archive" / "archive-double.txt"));
  EXPECT_FALSE(fs::exists(fs::path(applied->backup) / "archive"));
}

TEST(ApplyCommand, RefusalsLeaveTheProfileAlone) {
  ScratchProfile s;
  ASSERT_TRUE(export_command(s.export_args(), s.engine.connector()));
  const std::string digest = *sha256_file(s.output / "legacy-memory.bundle.json");

  // Upper or lower case makes no difference to an expected digest, but a space does: it is
  // compared untrimmed, and the error shows it before the closing bracket.
  EXPECT_EQ(apply_command(s.bundle_args(digest + " "), s.stores.factory()).error(),
            "empreinte du bundle différente : " + digest + " (attendu " + digest + " )");

  // Moved aside, not deleted, because the later steps of this test need the folder back. Apply and
  // verify name the same missing store, but only apply adds what to do about it.
  fs::rename(s.profile / "cognition", s.dir / "aside");
  EXPECT_EQ(apply_command(s.bundle_args(), s.stores.factory()).error(),
            "magasin V3 introuvable : " + (s.profile / "cognition").string() +
                ". Lancez une fois Quorin 0.3 puis fermez-le.");
  EXPECT_EQ(verify_command(s.bundle_args(), s.stores.factory()).error(),
            "magasin V3 introuvable : " + (s.profile / "cognition").string());
  EXPECT_FALSE(fs::exists(s.profile / "recovery-staging"));
  fs::rename(s.dir / "aside", s.profile / "cognition");

  // The import ends on a frame record: nothing live moves and the closed,
  // partly imported copy goes with the run.
  s.stores.faults.fail("NodeStore::create", ports::PortError::store("disque plein"), 2);
  auto refused = apply_command(s.bundle_args(), s.stores.factory());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "import refusé dans la copie ; le profil actif est intact : magasin : disque plein");
  EXPECT_FALSE(fs::exists(s.profile / "cognition" / "store-double.txt"));
  EXPECT_FALSE(fs::exists(s.profile / "recovery-backups"));
  EXPECT_TRUE(fs::is_empty(s.profile / "recovery-staging"));

  // A second profile, so that neither the fault set above nor what those runs did has a part in
  // the next refusal.
  ScratchProfile t;
  ASSERT_TRUE(export_command(t.export_args(), t.engine.connector()));
  // A link inside the store stops the staging copy; nothing live moves, and
  // the half copy goes.
  fs::create_symlink("/etc", t.profile / "cognition" / "outside");
  EXPECT_EQ(apply_command(t.bundle_args(), t.stores.factory()).error(),
            "lien symbolique refusé dans le magasin : " + (t.profile / "cognition" / "outside").string());
  EXPECT_FALSE(fs::exists(t.profile / "recovery-backups"));
  EXPECT_TRUE(fs::is_empty(t.profile / "recovery-staging"));
}

// A profile folder that is a symbolic link is refused before anything is
// copied or moved: moved into the backup folder, the link would no longer
// keep the data it names.
TEST(ApplyCommand, ALinkedProfileFolderIsRefusedBeforeAnythingMoves) {
  struct Case {
    const char* folder;
    const char* file;
    const char* text;
    bool relative;
  };
  const std::vector<Case> cases = {
      {"cognition", "CURRENT", "live", true},
      {"cognition", "CURRENT", "live", false},
      {"archive", "archive.sqlite3", "blobs", true},
      {"archive", "archive.sqlite3", "blobs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + (c.relative ? ", relative link" : ", absolute link"));
    ScratchProfile s;
    ASSERT_TRUE(export_command(s.export_args(), s.engine.connector()));
    const fs::path folder = s.profile / c.folder;
    const fs::path target = s.dir / "ailleurs" / c.folder;
    // A relative link is resolved from the folder that holds it, here the profile, so ".." leads
    // to the scratch folder and from there to ailleurs. Moved into a backup two levels deeper, the
    // same text would lead elsewhere.
    const fs::path link = c.relative ? fs::path("..") / "ailleurs" / c.folder : target;
    fs::create_directories(target.parent_path());
    fs::rename(folder, target);
    fs::create_symlink(link, folder);

    auto r = apply_command(s.bundle_args(), s.stores.factory());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "lien symbolique refusé dans le profil : " + folder.string() +
                             ". Remplacez le lien par le dossier qu'il désigne.");
    // read_symlink gives the stored text of the link, so this fails if the link was replaced or
    // rewritten, while the next line reads the data through it.
    EXPECT_EQ(fs::read_symlink(folder), link);
    EXPECT_EQ(slurp(folder / c.file), c.text);
    EXPECT_FALSE(fs::exists(s.profile / "recovery-staging"));
    EXPECT_FALSE(fs::exists(s.profile / "recovery-backups"));
  }
}

// What earlier runs left in `recovery-staging` (a kill, a power cut) goes
// at the start of the next apply, whether that run then succeeds or not;
// what the tool did not name is left alone.
TEST(ApplyCommand, TheNextRunRemovesWhatEarlierRunsLeftInStaging) {
  for (bool next_fails : {false, true}) {
    SCOPED_TRACE(next_fails ? "next run fails" : "next run succeeds");
    ScratchProfile s;
    ASSERT_TRUE(export_command(s.export_args(), s.engine.connector()));
    const fs::path root = s.profile / "recovery-staging";
    // The names have the form of a run, and that form decides, not the age: both folders must go.
    for (const char* run : {"20260101T000000.000Z", "20261231T235959.999Z"}) {
      fs::create_directories(root / run / "cognition");
      std::ofstream(root / run / "cognition" / "CURRENT") << "copie";
    }
    // Each of the three entries misses one condition: the first name has another form, the second
    // has the right form but is a file and not a folder, the third lacks the final Z.
    fs::create_directories(root / "mes-notes");
    std::ofstream(root / "20260101T000000.001Z") << "un fichier";
    fs::create_directories(root / "20260101T000000.000");
    // The store is opened only after the cleaning, so a run that fails there must still have
    // removed the old folders.
    if (next_fails) s.stores.faults.fail("open_store", ports::PortError::store("panne"));

    auto r = apply_command(s.bundle_args(), s.stores.factory());
    EXPECT_EQ(static_cast<bool>(r), !next_fails);
    std::set<std::string> left;
    // The order of a directory listing is not specified, so the names are gathered in a set before
    // they are compared.
    for (const auto& e : fs::directory_iterator(root)) left.insert(e.path().filename().string());
    const std::set<std::string> expected = {"mes-notes", "20260101T000000.001Z", "20260101T000000.000"};
    EXPECT_EQ(left, expected);
  }
}

// An atom whose writes fail on the copy ends the apply, which installs
// nothing; verify then finds the atoms missing: both fail.
TEST(ApplyCommand, AnAtomStoreFailureFailsTheApplyAsVerifyWould) {
  ScratchProfile s;
  ASSERT_TRUE(export_command(s.export_args(), s.engine.connector()));
  s.stores.faults.fail("SearchIndex::upsert_text", ports::PortError::store("index indisponible"), 1);
  auto applied = apply_command(s.bundle_args(), s.stores.factory());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(),
            "import refusé dans la copie ; le profil actif est intact : magasin : index indisponible");
  EXPECT_FALSE(fs::exists(s.profile / "recovery-backups"));
  auto verified = verify_command(s.bundle_args(), s.stores.factory());
  // The command itself succeeds here: missing objects are a finding, told in the verified field,
  // and only the dispatch turns that into a failure.
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_FALSE(verified->verified);
}

// Opening and closing can fail on either of the two stores, and whichever does must stop the run
// before anything live is moved. That the close errors count matters because the copy is installed
// only once both are closed.
TEST(ApplyCommand, OpenAndCloseFailures) {
  struct Case {
    std::vector<const char*> operations;
    std::string error;
  };
  // In the last row both closes fail in the same run, and the archive's error is the one reported
  // although the store is listed first.
  const std::vector<Case> cases = {
      {{"open_store"}, "ouverture de la copie V3 : magasin : panne"},
      {{"open_archive"}, "ouverture de la copie d'archive V3 : magasin : panne"},
      {{"archive_close"}, "fermeture de l'archive de travail : magasin : panne"},
      {{"store_close"}, "fermeture de la cognition de travail : magasin : panne"},
      {{"store_close", "archive_close"}, "fermeture de l'archive de travail : magasin : panne"},
  };
  for (const Case& c : cases) {
    ScratchProfile s;
    ASSERT_TRUE(export_command(s.export_args(), s.engine.connector()));
    for (const char* op : c.operations) s.stores.faults.fail(op, ports::PortError::store("panne"));
    auto r = apply_command(s.bundle_args(), s.stores.factory());
    ASSERT_FALSE(r) << c.operations[0];
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(s.profile / "recovery-backups")) << c.operations[0];
    // The run's staging folder goes even when a close failed, so a failed apply leaves no copy to
    // be cleaned up later.
    EXPECT_TRUE(fs::is_empty(s.profile / "recovery-staging")) << c.operations[0];
    EXPECT_EQ(slurp(s.profile / "cognition" / "CURRENT"), "live");
  }
}

TEST(VerifyCommand, ListsWhatIsMissingInBundleOrder) {
  ScratchProfile s;
  ASSERT_TRUE(export_command(s.export_args(), s.engine.connector()));
  // Nothing was applied before this, so each object the bundle should have brought is missing and
  // the list can be checked in full.
  auto r = verify_command(s.bundle_args(), s.stores.factory());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->verified);
  std::vector<std::pair<std::string, std::string>> missing;
  for (const Missing& m : r->missing) missing.emplace_back(std::string(m.kind), m.legacy_id);
  // n1 and p1 are not here, because an apply would not import them and verify does not expect
  // them; the relation r1 is not listed either. The order is that of the bundle: workspaces,
  // subjects, then atoms.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"workspace", "w1"}, {"subject", "s1"}, {"memory_atom", "a1"}, {"memory_atom", "a2"}};
  EXPECT_EQ(missing, expected);
  EXPECT_EQ(r->workspaces_expected, 1u);
  EXPECT_EQ(r->knowledge_expected, 2u);

  // A store that cannot be read gives no answer about what is missing, so verify must return the
  // error and not a list.
  s.stores.faults.fail("NodeStore::by_logical_key", ports::PortError::store("lecture impossible"));
  EXPECT_EQ(verify_command(s.bundle_args(), s.stores.factory()).error(), "magasin : lecture impossible");
}

// The dispatch prints the verify receipt, then fails when anything is missing.
TEST(RecoveryCommands, VerifyPrintsThenFails) {
  ScratchProfile s;
  ASSERT_TRUE(export_command(s.export_args(), s.engine.connector()));
  Commands commands = recovery_commands(s.engine.connector(), s.stores.factory());
  // A temporary file takes the place of standard output, so that the printed text can be read
  // back; it is deleted when closed.
  std::FILE* out = std::tmpfile();
  auto r = run_command({"verify", "--profile", s.profile.string(), "--bundle", s.bundle_args().bundle}, commands, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "le profil restauré ne contient pas tous les objets attendus");
  // Between writing to a stream and reading from it, C asks for a flush or a repositioning; the
  // rewind also starts the read at the first byte.
  std::fflush(out);
  std::rewind(out);
  std::string printed;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) printed.append(buf, n);
  std::fclose(out);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
  // time that follows changes from run to run and is left out.
  EXPECT_EQ(printed.rfind("{\n  \"verified_at\": ", 0), 0u);
  // The expected ending is 22 bytes long: 19 for the indented line, 1 for its newline, then the
  // brace and the last newline. The receipt is thus complete, although the command failed.
  EXPECT_EQ(printed.substr(printed.size() - 22), "  \"verified\": false\n}\n");
}

}  // namespace
}  // namespace qlr::app
