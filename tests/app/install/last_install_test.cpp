#include "app/install/last_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/file_text.h"
#include "support/odd_entries.h"
#include "support/power/power_cut_disk.h"
#include "support/temp_dir.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTraceEarly = "20260101T101010.100Z";
constexpr const char* kTraceLate = "20270102T030405.678Z";

void put_last_trace_text(const fs::path& at, const std::string& text) { std::ofstream(at, std::ios::binary) << text; }

std::string last_trace_text(const std::string& stamp) {
  return "{\n  \"format\": \"quorin.legacy-recovery-last-install/v1\",\n  \"stamp\": \"" + stamp + "\"\n}";
}

// The stored bytes, and the last completed one told by the order of the
// ends, not of the stamps (a clock set back stamps a later run earlier):
// the earlier one stays among the ends.
TEST(LastInstall, KeepsTheLastCompletedInItsOwnFile) {
  test::TempDir dir;
  const fs::path p = dir.path();
  EXPECT_EQ(last_install(p), std::nullopt);
  ASSERT_TRUE(note_last_install(p, kTraceLate));
  EXPECT_EQ(test::slurp(p / kLastInstallFile), last_trace_text(kTraceLate));
  ASSERT_TRUE(note_last_install(p, kTraceEarly));
  EXPECT_EQ(last_install(p), kTraceEarly);
  EXPECT_EQ(test::slurp(p / kLastInstallFile),
            "{\n  \"format\": \"quorin.legacy-recovery-last-install/v1\",\n  \"stamp\": \"" + std::string(kTraceEarly) +
                "\",\n  \"ended\": [\n    {\n      \"stamp\": \"" + kTraceLate +
                "\",\n      \"end\": \"completed\"\n    }\n  ]\n}");
  std::optional<InstallTrace> read = read_install_trace(p);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->end_of(kTraceLate), InstallEnd::completed);
  EXPECT_EQ(read->end_of(kTraceEarly), InstallEnd::completed);
  EXPECT_FALSE(fs::exists(p / (std::string(kLastInstallFile) + ".tmp")));

  // A trace the tool cannot read as its own is none; a later write
  // replaces it whole.
  for (const std::string& text : {std::string("{\"stamp\": \"") + kTraceLate + "\"}", last_trace_text("hier"),
                                  last_trace_text(kTraceLate).substr(0, 30), std::string()}) {
    SCOPED_TRACE(text);
    put_last_trace_text(p / kLastInstallFile, text);
    EXPECT_EQ(last_install(p), std::nullopt);
    ASSERT_TRUE(note_last_install(p, kTraceEarly));
    EXPECT_EQ(test::slurp(p / kLastInstallFile), last_trace_text(kTraceEarly));
  }
}

// What another program put at the trace's name is no trace, is never
// opened (a device's open may act on its hardware, a pipe's waits), and
// stays where it is: the write fails with the apply's refusal.
TEST(LastInstall, WhatIsNoRegularFileAtItsNameIsNoTraceAndStays) {
  struct Row {
    const char* name;
    const char* kind;
    std::function<bool(const fs::path&, const fs::path&)> make;  // (at, a trace elsewhere)
  };
  const Row rows[] = {
      {"pipe", "un tube nommé", [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0644) == 0; }},
      {"link to a trace", "un lien symbolique",
       [](const fs::path& at, const fs::path& to) { return ::symlink(to.c_str(), at.c_str()) == 0; }},
      {"dangling link", "un lien symbolique",
       [](const fs::path& at, const fs::path&) { return ::symlink("ailleurs", at.c_str()) == 0; }},
      {"folder", "un dossier", [](const fs::path& at, const fs::path&) { return fs::create_directory(at); }},
      {"socket", "un socket", [](const fs::path& at, const fs::path&) { return test::make_socket(at); }},
      {"device", "un périphérique", [](const fs::path& at, const fs::path&) { return test::make_device(at); }},
  };
  // At the trace's temporary name, it would keep every write from its place.
  for (const bool temporary : {false, true})
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (temporary ? ", at the temporary name" : ""));
    test::TempDir dir;
    const fs::path p = dir / "p";
    fs::create_directories(p);
    const fs::path elsewhere = dir / "ailleurs.json";
    put_last_trace_text(elsewhere, last_trace_text(kTraceLate));
    const fs::path at = p / (std::string(kLastInstallFile) + (temporary ? ".tmp" : ""));
    if (!row.make(at, elsewhere)) {
      if (std::string(row.name) == "device" && ::geteuid() != 0) continue;
      FAIL() << "could not make the entry";
    }
    struct stat before {};
    ASSERT_EQ(::lstat(at.c_str(), &before), 0);
    test::OpenWatch watch(at);
    if (temporary) put_last_trace_text(p / kLastInstallFile, last_trace_text(kTraceEarly));
    EXPECT_EQ(last_install(p), temporary ? std::optional<std::string>(kTraceEarly) : std::nullopt);
    const std::string refusal = "trace d'installation refusée : " + at.string() + " est " + row.kind +
                                ", pas un fichier ordinaire ; rien n'a été déplacé. Déplacez-le hors du profil ; "
                                "l'outil recrée ce fichier.";
    EXPECT_EQ(refused_last_install(p), refusal);
    Result<void> noted = note_last_install(p, kTraceLate);
    ASSERT_FALSE(noted);
    EXPECT_EQ(noted.error(), refusal);
    struct stat after {};
    ASSERT_EQ(::lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (watch.watching()) {
      EXPECT_FALSE(watch.opened());
    }
    EXPECT_EQ(test::slurp(elsewhere), last_trace_text(kTraceLate));
    if (temporary) EXPECT_EQ(test::slurp(p / kLastInstallFile), last_trace_text(kTraceEarly));
  }
}

// An installation's start and end as stored, each write keeping what the
// others wrote; the previous build's trace read as its last completed one.
TEST(LastInstall, TellsOfAnInstallationFromItsStartToItsEnd) {
  test::TempDir dir;
  const fs::path p = dir.path();
  put_last_trace_text(p / kLastInstallFile, last_trace_text(kTraceEarly));
  InstallIntent intent;
  intent.previous_store_tree = "aa";
  intent.previous_store_state = "ab";
  intent.restored_store_tree = "ba";
  intent.restored_store_state = "bb";
  intent.restored_archive_tree = "bc";
  const std::string head = "{\n  \"format\": \"quorin.legacy-recovery-last-install/v1\",\n  \"stamp\": \"" +
                           std::string(kTraceEarly) + "\",\n  \"begun\": \"" + kTraceLate + "\",\n";
  const std::string pairs =
      "  \"restored\": {\n    \"cognition\": \"ba\",\n    \"cognition_state\": \"bb\",\n    \"archive\": "
      "\"bc\"\n  },\n  \"previous\": {\n    \"cognition\": \"aa\",\n    \"cognition_state\": \"ab\"\n  }";
  ASSERT_TRUE(note_install_begun(p, kTraceLate, intent));
  EXPECT_EQ(test::slurp(p / kLastInstallFile), head + pairs + "\n}");
  EXPECT_EQ(last_install(p), kTraceEarly);
  std::optional<InstallTrace> t = read_install_trace(p);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->unended());
  ASSERT_TRUE(t->previous);
  EXPECT_EQ(t->previous->archive, "");  // the profile had none
  // The end of another one leaves the newer one's start alone, and is kept.
  constexpr const char* kOther = "20261212T121212.121Z";
  ASSERT_TRUE(note_install_ended(p, kOther, InstallEnd::undone));
  EXPECT_TRUE(read_install_trace(p)->unended());
  EXPECT_EQ(read_install_trace(p)->end_of(kOther), InstallEnd::undone);

  ASSERT_TRUE(note_install_abandoned(p, kTraceLate));
  const std::string other_end = ",\n  \"ended\": [\n    {\n      \"stamp\": \"" + std::string(kOther) +
                                "\",\n      \"end\": \"undone\"\n    }\n  ]";
  const std::string abandoned = head + "  \"end\": \"abandoned\",\n" + pairs + ",\n  \"abandoned\": [\n    \"" +
                                kTraceLate + "\"\n  ]";
  // Kept as unsaid until its line is: a stick pulled out meanwhile loses
  // the line, and the next command says it.
  EXPECT_EQ(test::slurp(p / kLastInstallFile),
            abandoned + ",\n  \"abandon_unsaid\": \"" + kTraceLate + "\"" + other_end + "\n}");
  EXPECT_EQ(read_install_trace(p)->abandon_unsaid, kTraceLate);
  note_abandon_said(p);
  EXPECT_EQ(test::slurp(p / kLastInstallFile), abandoned + other_end + "\n}");
  EXPECT_FALSE(read_install_trace(p)->abandon_unsaid);
  // Begun again, then completed: the last completed one moves on, the
  // abandoned one stays known.
  ASSERT_TRUE(note_install_begun(p, "20270203T000000.000Z", intent));
  ASSERT_TRUE(note_install_ended(p, "20270203T000000.000Z", InstallEnd::completed));
  t = read_install_trace(p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->completed, "20270203T000000.000Z");
  EXPECT_EQ(t->end, InstallEnd::completed);
  EXPECT_EQ(t->abandoned, std::vector<std::string>{kTraceLate});
  EXPECT_EQ(t->end_of(kTraceLate), InstallEnd::abandoned);

  // One taken as ended while its record was out says so; and the trace
  // never gives as the last completed one an installation that ended
  // otherwise since: the one completed before it is.
  ASSERT_TRUE(note_install_begun(p, "20270304T000000.000Z", intent));
  ASSERT_TRUE(note_install_ended(p, "20270304T000000.000Z", InstallEnd::completed, true));
  EXPECT_TRUE(read_install_trace(p)->ended_out);
  ASSERT_TRUE(note_install_ended(p, "20270304T000000.000Z", InstallEnd::undone));
  t = read_install_trace(p);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->end, InstallEnd::undone);
  EXPECT_FALSE(t->ended_out);
  EXPECT_EQ(t->completed, "20270203T000000.000Z");
  EXPECT_EQ(t->end_of("20270203T000000.000Z"), InstallEnd::completed);
}


// Each write of the trace is durable once it returns: a power cut then
// keeps what it wrote, not the trace before it.
TEST(LastInstall, EachWriteIsKeptByAPowerCutOnceItReturns) {
  test::TempDir dir;
  const fs::path root = dir / "disque";
  const fs::path p = root / "p";
  fs::create_directories(p);
  put_last_trace_text(p / kLastInstallFile, last_trace_text(kTraceEarly));
  InstallIntent intent;
  intent.previous_store_tree = "aa";
  intent.restored_store_tree = "ba";
  struct Step {
    const char* name;
    std::function<Result<void>()> write;
    std::optional<std::string> completed, begun;
    std::optional<InstallEnd> end;
  };
  const Step steps[] = {
      {"begun", [&] { return note_install_begun(p, kTraceLate, intent); }, kTraceEarly, kTraceLate, std::nullopt},
      {"ended", [&] { return note_install_ended(p, kTraceLate, InstallEnd::completed); }, kTraceLate, kTraceLate,
       InstallEnd::completed},
      {"begun again", [&] { return note_install_begun(p, "20270203T000000.000Z", intent); }, kTraceLate,
       "20270203T000000.000Z", std::nullopt},
      {"abandoned", [&] { return note_install_abandoned(p, "20270203T000000.000Z"); }, kTraceLate,
       "20270203T000000.000Z", InstallEnd::abandoned},
      {"last completed", [&] { return note_last_install(p, kTraceEarly); }, kTraceEarly, "20270203T000000.000Z",
       InstallEnd::abandoned},
  };
  test::PowerCutDisk disk(root);
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    {
      test::PowerCutLayers on(disk);
      ASSERT_TRUE(step.write());
    }
    const fs::path image = dir / ("coupure-" + std::to_string(n++));
    disk.write_image(image, 0);
    const std::optional<InstallTrace> kept = read_install_trace(image / "p");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->completed, step.completed);
    EXPECT_EQ(kept->begun, step.begun);
    EXPECT_EQ(kept->end, step.end);
  }
}

// A record is looked for in the run folders themselves: a link at a run
// folder's name, whatever it points to, holds none, as settling never
// follows one either; the installation the trace names as begun is then
// refused as one whose folders left the profile.
TEST(LastInstall, ARecordBehindALinkAtARunFolderNameIsNone) {
  struct Row {
    const char* name;
    const char* area;
    char at_name;  // a folder (d), a link to a folder holding a record (l), a file (f)
    bool recorded;
  };
  const Row rows[] = {
      {"backup folder", "recovery-backups", 'd', true},
      {"staging folder", "recovery-staging", 'd', true},
      {"link at the backup folder's name", "recovery-backups", 'l', false},
      {"link at the staging folder's name", "recovery-staging", 'l', false},
      {"file at the backup folder's name", "recovery-backups", 'f', false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const fs::path p = dir / "p";
    fs::create_directories(p / row.area);
    fs::create_directories(p / "cognition");
    const fs::path at = p / row.area / kTraceLate;
    const fs::path elsewhere = dir / "ailleurs" / kTraceLate;
    fs::create_directories(elsewhere);
    put_last_trace_text(elsewhere / kInstallIntentFile, "{}");
    switch (row.at_name) {
      case 'd':
        fs::create_directories(at);
        put_last_trace_text(at / kInstallIntentFile, "{}");
        break;
      case 'l': fs::create_directory_symlink(elsewhere, at); break;
      case 'f': put_last_trace_text(at, "{}"); break;
    }
    EXPECT_EQ(record_in_run_folders(p, kTraceLate), row.recorded);
    InstallIntent intent;
    intent.previous_store_tree = "aa";
    intent.restored_store_tree = "ba";
    ASSERT_TRUE(note_install_begun(p, kTraceLate, intent));
    Result<std::optional<std::string>> out = unfinished_out_of_profile(p);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->has_value(), !row.recorded);
  }
}

}  // namespace
}  // namespace qlr::app
