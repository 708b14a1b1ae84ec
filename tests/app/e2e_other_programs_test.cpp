// An export of a 0.2 store that other programs left files in, as a Mac's
// file manager, a copy from a Mac, Windows or a sync client leave them: the
// export copies the store without them, says which it left out, and makes
// the same bundle as from the store without them; the store is left as it
// was. A file under a store's own name that the engine cannot read still
// refuses the export.
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "e2e_fixture.h"
#include "e2e_stick.h"
#include "platform/json.h"

namespace qlr::app {
namespace {
// Apart from the other end-to-end files, built into the same unit.
namespace others {

namespace fs = std::filesystem;
using test::E2eProfile;
using test::Ran;
using test::slurp;

const std::string kTool = QLR_TOOL_PATH;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The head of the resource file a Mac's copy writes beside each entry.
const std::string kAppleDouble = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + "Mac OS X        ";

// What a test puts in a store: returns the entries it made, as the export
// names them (relative to the store, a folder's ended by "/").
using Placing = std::function<std::vector<std::string>(const fs::path& store)>;

// A copy from a Mac: `._<name>` beside every file and folder.
std::vector<std::string> apple_double_beside_every_entry(const fs::path& store) {
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(store)) entries.push_back(e.path());
  std::vector<std::string> placed;
  for (const fs::path& e : entries) {
    const fs::path beside = e.parent_path() / ("._" + e.filename().string());
    write_file(beside, kAppleDouble + e.filename().string());
    placed.push_back(beside.lexically_relative(store).string());
  }
  return placed;
}

// A folder a Mac's file manager showed.
std::vector<std::string> ds_store_in_the_commit_log(const fs::path& store) {
  write_file(store / "clog" / ".DS_Store", std::string("\x00\x00\x00\x01" "Bud1", 8) + std::string(4088, '\0'));
  return {"clog/.DS_Store"};
}

// Names no list of other programs' names would hold all of, some close to
// the store's own.
std::vector<std::string> names_no_list_foresees(const fs::path& store) {
  const std::string segment = slurp(store / "clog" / "00000000000000000000.clog");
  write_file(store / "Icon\r", "");
  fs::create_directories(store / ".fseventsd");
  write_file(store / ".fseventsd" / "fseventsd-uuid", "4C1D");
  fs::create_directories(store / ".Trashes" / "501");
  write_file(store / ".Trashes" / "501" / "vieux.clog", segment);
  write_file(store / "clog" / "00000000000000000000 (conflicted copy).clog", segment);
  write_file(store / "clog" / "00000000000000000000.clog~", segment);
  write_file(store / "manifest" / "desktop.ini", "[.ShellClassInfo]\r\n");
  write_file(store / "Thumbs.db", "thumbs");
  // Never followed.
  fs::create_symlink("/etc", store / "lien vers etc");
  return {"Icon\r",
          ".fseventsd/",
          ".Trashes/",
          "clog/00000000000000000000 (conflicted copy).clog",
          "clog/00000000000000000000.clog~",
          "manifest/desktop.ini",
          "Thumbs.db",
          "lien vers etc"};
}

Ran export_store(const fs::path& profile, const fs::path& output, const fs::path& scratch) {
  return test::run_program({kTool, "export", "--profile", profile.string(), "--output", output.string()}, scratch);
}

// The bundle's text without the instant of its export.
std::string bundle_without_instant(const fs::path& output) {
  std::string text = slurp(output / "legacy-memory.bundle.json");
  const std::size_t at = text.find("\n  \"exported_at\": ");
  if (at != std::string::npos) text.erase(at, text.find('\n', at + 1) - at);
  return text;
}

// The names in the copy: its bytes are the store's and what the engine
// wrote into it when it opened it (the folder it was opened at, a commit).
std::set<std::string> copy_entries(const fs::path& output) {
  std::set<std::string> out;
  for (const std::string& line : test::entries_of(output / "legacy-source-copy.vkv"))
    out.insert(line.substr(0, line.find(' ')));
  return out;
}

// The inventory's lines for the entries left out: a control character in
// a name shows as U+FFFD.
std::string left_out_lines(const std::vector<std::string>& left_out) {
  std::string t = "- Fichiers d'autres programmes laissés hors de la copie : " + std::to_string(left_out.size()) + "\n";
  for (std::string name : left_out) {
    for (std::size_t at; (at = name.find('\r')) != std::string::npos;) name.replace(at, 1, "\xEF\xBF\xBD");
    t += "  - `" + name + "`\n";
  }
  return t;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Exports the 0.2 store `store` of `profile` after `place` put other
// programs' files in it, to `output`; then, once they are taken away
// again, to `bare`: both exports hold the same memory and the same copy,
// the first names exactly what it left out, the store is as it was.
void check_left_out(const fs::path& profile, const fs::path& store, const Placing& place, const fs::path& output,
                    const fs::path& bare, const fs::path& scratch) {
  // A store Quorin 0.2 has used has its lock file.
  write_file(store / "LOCK", "");
  const std::set<std::string> pristine = test::entries_of(store);
  std::vector<std::string> expected = place(store);
  std::sort(expected.begin(), expected.end());
  const std::set<std::string> before = test::entries_of(store);
  ASSERT_NE(before, pristine);

  const Ran ran = export_store(profile, output, scratch);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(test::entries_of(store), before);
  for (const std::string& entry : expected)
    EXPECT_FALSE(fs::exists(fs::symlink_status(output / "legacy-source-copy.vkv" / entry))) << entry;
  auto printed = json::parse(ran.out);
  ASSERT_TRUE(printed) << ran.out;
  EXPECT_EQ(ran.out, slurp(output / "export-receipt.json") + "\n");
  const std::string segment = slurp(store / "clog" / "00000000000000000000.clog");
  EXPECT_EQ(slurp(output / "legacy-source-copy.vkv" / "clog" / "00000000000000000000.clog").substr(0, segment.size()),
            segment);
  const json::Value* listed = printed->find("source_entries_left_out");
  ASSERT_NE(listed, nullptr) << ran.out;
  std::vector<std::string> names;
  for (const json::Value& v : listed->as_array()) names.push_back(v.as_string());
  EXPECT_EQ(names, expected);

  for (const std::string& entry : expected) fs::remove_all(store / entry);
  ASSERT_EQ(test::entries_of(store), pristine);
  const Ran again = export_store(profile, bare, scratch);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("source_entries_left_out"), std::string::npos) << again.out;
  EXPECT_EQ(bundle_without_instant(output), bundle_without_instant(bare));
  EXPECT_EQ(copy_entries(output), copy_entries(bare));

  // The receipts differ only by the output's paths, the bundle's digest (its
  // instant differs) and the entries left out.
  auto bare_receipt = json::parse(again.out);
  ASSERT_TRUE(bare_receipt) << again.out;
  json::Value expected_receipt = *bare_receipt;
  for (const char* key : {"bundle", "bundle_sha256", "source_copy"})
    *expected_receipt.find(key) = *printed->find(key);
  expected_receipt.insert("source_entries_left_out", *listed);
  EXPECT_EQ(*json::to_pretty(expected_receipt), *json::to_pretty(*printed));

  const std::string bare_digest = bare_receipt->find("bundle_sha256")->as_string();
  const std::string digest = printed->find("bundle_sha256")->as_string();
  std::string inventory = replaced(replaced(slurp(bare / "INVENTAIRE.md"), bare.string(), output.string()),
                                   bare_digest, digest);
  const std::string last_count = "- Éléments conservés sans correspondance directe : ";
  const std::size_t after = inventory.find('\n', inventory.find(last_count)) + 1;
  inventory.insert(after, left_out_lines(expected));
  EXPECT_EQ(slurp(output / "INVENTAIRE.md"), inventory);
}

struct Case {
  const char* name;
  Placing place;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a copy from a Mac", apple_double_beside_every_entry},
      {"a folder shown by a Mac's file manager", ds_store_in_the_commit_log},
      {"names no list foresees", names_no_list_foresees},
  };
  return all;
}

TEST(EndToEnd, AnExportLeavesOutWhatOtherProgramsLeftInTheStore) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    E2eProfile p;
    ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
    check_left_out(p.profile, p.legacy, c.place, p.output, p.dir / "sans", p.dir.path());
  }
}

// A copy from a Mac onto an exFAT stick, as users bring one: the `._`
// files are plain files there, beside a `.DS_Store`.
TEST(Media, AnExportOnAnExfatStickLeavesOutWhatAMacLeftInTheStore) {
  E2eProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build_legacy_store());
  const fs::path scratch = bench.dir.path();
  test::Stick stick(test::Stick::Format::exfat, scratch, "cle-mac");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path profile = stick.at() / "profil";
  test::copy_tree(bench.legacy, profile / "quorin-vesk.vkv");
  const Placing from_a_mac = [](const fs::path& store) {
    std::vector<std::string> placed = ds_store_in_the_commit_log(store);
    std::vector<std::string> beside = apple_double_beside_every_entry(store);
    placed.insert(placed.end(), beside.begin(), beside.end());
    return placed;
  };
  check_left_out(profile, profile / "quorin-vesk.vkv", from_a_mac, stick.at() / "export", stick.at() / "sans",
                 scratch);
}

// What is under a store's own name is the store's, read as such: damaged,
// it refuses the export as it would without the other programs' files. A
// commit log that holds only other programs' files holds no memory.
TEST(EndToEnd, OtherProgramsFilesNeverPassForTheStoreOrHideItsDamage) {
  struct Refusal {
    const char* name;
    std::function<void(const fs::path& store)> spoil;
    std::string error;  // after the store's path for the second
  };
  const std::vector<Refusal> refusals = {
      {"a damaged segment",
       [](const fs::path& store) {
         // A bit of the header's magic number.
         const fs::path segment = store / "clog" / "00000000000000000000.clog";
         std::string bytes = slurp(segment);
         bytes[28] = static_cast<char>(bytes[28] ^ 0x01);
         write_file(segment, bytes);
       },
       "ÉCHEC — ouverture de la copie VeldrinKV : There was a problem with the underlying datastore: Log error: IO "
       "error: kind=invalid data, message=Invalid header data\n"},
      {"a commit log of other programs' files only",
       [](const fs::path& store) { fs::remove(store / "clog" / "00000000000000000000.clog"); },
       "ÉCHEC — ancien magasin introuvable : "},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    E2eProfile p;
    ASSERT_NO_FATAL_FAILURE(p.build_legacy_store());
    apple_double_beside_every_entry(p.legacy);
    ds_store_in_the_commit_log(p.legacy);
    r.spoil(p.legacy);
    const std::set<std::string> before = test::entries_of(p.legacy);
    const Ran ran = export_store(p.profile, p.output, p.dir.path());
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_TRUE(ran.out.empty()) << ran.out;
    if (r.error.ends_with("\n"))
      EXPECT_EQ(ran.err, r.error);
    else
      EXPECT_EQ(ran.err, r.error + p.legacy.string() + ". Aucun rescan ne peut le recréer.\n");
    EXPECT_FALSE(fs::exists(p.output));
    std::set<std::string> after = test::entries_of(p.legacy);
    // The lock test makes the store's lock file where it is missing.
    after.erase("LOCK " + platform::sha256_hex(""));
    EXPECT_EQ(after, before);
  }
}

}  // namespace others
}  // namespace
}  // namespace qlr::app
