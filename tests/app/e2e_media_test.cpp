// The real tool on USB sticks as users format them: FAT through its FUSE
// driver, exFAT through its FUSE driver on a loop device, each on an image
// file of its own; and on a folder seen through bindfs, another FUSE
// driver. Skipped where the machine has no such driver or may not mount.
#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "app/install/install_settling.h"
#include "app/real_ports.h"
#include "app/recovery_commands.h"
#include "e2e_fixture.h"
#include "e2e_short_bundle.h"
#include "e2e_stick.h"
#include "platform/sync_seam.h"
#include "support/previous_build_trace.h"
#include "support/replace_all.h"

namespace qlr::app {
namespace {
// Apart from the other end-to-end files, built into the same unit.
namespace media {

namespace fs = std::filesystem;
using test::copy_tree;
using test::program;
using test::Stick;
using test::Ran;
using test::tree_digest;

const std::string kTool = QLR_TOOL_PATH;

// A folder of the scratch disk seen at `at` through bindfs while the
// object lives.
class BindMount {
 public:
  BindMount(const fs::path& scratch, const std::string& name)
      : scratch_(scratch), source_(scratch / (name + "-source")), at_(scratch / name) {
    const std::string bindfs = program("bindfs");
    if (bindfs.empty()) {
      why_ = "bindfs is missing (bindfs)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "no /dev/fuse here";
      return;
    }
    fs::create_directories(source_);
    fs::create_directories(at_);
    Ran ran = test::run_program({bindfs, source_.string(), at_.string()}, scratch_);
    if (ran.status != 0) {
      why_ = "bindfs failed: " + ran.err;
      return;
    }
    mounted_ = true;
  }
  ~BindMount() {
    const std::string fusermount = program("fusermount");
    for (int i = 0; i < 50 && mounted_ && !fusermount.empty(); ++i) {
      mounted_ = test::run_program({fusermount, "-u", at_.string()}, scratch_).status != 0;
      if (mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const fs::path& at() const { return at_; }

 private:
  fs::path scratch_;
  fs::path source_;
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// The scratch disk itself, as a medium of the tables below.
struct ScratchDisk {
  explicit ScratchDisk(const fs::path& scratch, const std::string& name) : at_(scratch / name) {
    fs::create_directories(at_);
  }
  bool mounted() const { return true; }
  std::string why() const { return {}; }
  const fs::path& at() const { return at_; }
  fs::path at_;
};

// A program started by start_program, waited for at most `limit`, then
// killed: `ended` tells which.
struct Timed {
  Ran ran;
  bool ended = false;
};
Timed wait_within(pid_t pid, const fs::path& scratch, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  Timed timed;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      timed.ended = true;
      timed.ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      break;
    }
    if (done < 0 || std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  timed.ran.out = test::slurp(scratch / "stdout");
  timed.ran.err = test::slurp(scratch / "stderr");
  return timed;
}

std::vector<std::string> export_argv(const fs::path& profile, const fs::path& output) {
  return {kTool, "export", "--profile", profile.string(), "--output", output.string()};
}
std::vector<std::string> bundle_argv(const char* command, const fs::path& profile, const fs::path& bundle) {
  return {kTool, command, "--profile", profile.string(), "--bundle", bundle.string()};
}

void expect_exported(const Ran& ran, const fs::path& output) {
  EXPECT_EQ(ran.status, 0) << ran.err;
  for (const char* count : {"\"workspaces\": 2,", "\"subjects\": 4,", "\"atoms\": 6,", "\"relations\": 3,"})
    EXPECT_NE(ran.out.find(count), std::string::npos) << count << "\n" << ran.out;
  const std::string digest = platform::sha256_hex(test::slurp(output / "legacy-memory.bundle.json"));
  EXPECT_NE(ran.out.find("\"bundle_sha256\": \"" + digest + "\""), std::string::npos) << ran.out;
  EXPECT_TRUE(fs::is_directory(output / "legacy-source-copy.vkv"));
  for (const char* file : {"reprocessing-manifest.json", "preserved-only-manifest.json", "INVENTAIRE.md",
                           "export-receipt.json"})
    EXPECT_TRUE(fs::is_regular_file(output / file)) << file;
}

const std::vector<std::string> kExportNames = {"INVENTAIRE.md",
                                               "export-receipt.json",
                                               "legacy-memory.bundle.json",
                                               "legacy-source-copy.vkv",
                                               "preserved-only-manifest.json",
                                               "reprocessing-manifest.json"};

std::vector<std::string> names_in(const fs::path& dir);

// An export's output holding each of its files, its receipt naming the
// bundle it holds.
bool whole_export(const fs::path& output) {
  if (names_in(output) != kExportNames) return false;
  const std::string digest = platform::sha256_hex(test::slurp(output / "legacy-memory.bundle.json"));
  return test::slurp(output / "export-receipt.json").find("\"bundle_sha256\": \"" + digest + "\"") !=
         std::string::npos;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The lines a command wrote, less what the kill tool wrote of its calls
// and points.
std::vector<std::string> said_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(at, end - at);
    if (!line.starts_with("call ") && !line.starts_with("engine call ") && !line.starts_with("point ") &&
        !line.starts_with("point : "))
      lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// FAT keeps no Unix modes, and its FUSE driver has no call to set one: the
// copy of the 0.2 store must not stop at the first file. That driver also
// gives a renamed folder back empty: the output, whole, is there all the
// same, and nothing else is left on the stick. Killed in its copy, an
// export leaves its folder marked as unfinished, and the same export again
// takes its place, unless the user put something of theirs in it. A name
// of the most bytes the stick takes is exported to as well.
TEST(Media, ExportOntoAFatStick) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::fat, scratch, "cle-fat");
  if (!stick.mounted()) GTEST_SKIP() << "no FAT stick can be mounted here: " << stick.why();

  const fs::path output = stick.at() / "export";
  auto expect_whole = [&](const Ran& ran) {
    expect_exported(ran, output);
    EXPECT_EQ(names_in(output), kExportNames);
    EXPECT_FALSE(names_in(output / "legacy-source-copy.vkv").empty());
    EXPECT_EQ(names_in(stick.at()), std::vector<std::string>{"export"});
  };
  Ran ran = test::run_program(export_argv(bench.base.profile, output), scratch);
  expect_whole(ran);
  fs::remove_all(output);

  std::vector<std::string> killed_argv = export_argv(bench.base.profile, output);
  killed_argv[0] = QLR_INTERRUPT_TOOL_PATH;
  killed_argv.insert(killed_argv.begin() + 1, {"KILL", "1"});
  Ran killed = test::run_program(killed_argv, scratch);
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  EXPECT_EQ(killed.err.substr(0, killed.err.find('\n')), "point 1 : copy");
  EXPECT_TRUE(fs::is_regular_file(output / ".quorin-legacy-recovery.partiel"));
  // A folder of the user's put in the killed export's copy keeps it all.
  const fs::path mine = output / "legacy-source-copy.vkv" / "mes-notes";
  fs::create_directories(mine);
  std::ofstream(mine / "note.txt") << "à moi";
  const std::string left = tree_digest(output);
  Ran kept = test::run_program(export_argv(bench.base.profile, output), scratch);
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "ÉCHEC — un export interrompu a laissé " + output.string() + ", gardé tel quel : il contient " +
                          mine.string() +
                          ", qu'aucun export n'y écrit. Mettez à l'abri ce que vous voulez en garder et supprimez "
                          "ce dossier, ou choisissez une autre destination.\n");
  EXPECT_EQ(tree_digest(output), left);
  EXPECT_EQ(test::slurp(mine / "note.txt"), "à moi");
  fs::remove_all(mine);
  Ran again = test::run_program(export_argv(bench.base.profile, output), scratch);
  expect_whole(again);

  // A name the stick takes but too long to bear the partial folder's suffix.
  const fs::path long_output = stick.at() / std::string(255, 'e');
  Ran long_ran = test::run_program(export_argv(bench.base.profile, long_output), scratch);
  expect_exported(long_ran, long_output);
  EXPECT_EQ(names_in(long_output), kExportNames);
  EXPECT_EQ(names_in(stick.at()), (std::vector<std::string>{long_output.filename().string(), "export"}));

  // No cluster of the stick is left orphaned by a folder the driver lost.
  const std::string fsck = program("fsck.vfat");
  if (fsck.empty()) return;
  ASSERT_TRUE(stick.unmount());
  Ran checked = test::run_program({fsck, "-n", stick.image().string()}, scratch);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// A folder copied file by file, its bytes only: the FAT driver sets no mode.
void copy_bytes(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / e.path().lexically_relative(from);
    if (e.is_directory())
      fs::create_directory(target);
    else
      std::ofstream(target, std::ios::binary) << std::ifstream(e.path(), std::ios::binary).rdbuf();
  }
}

// That FAT driver empties every folder it renames, and an installation is
// renames of whole folders: apply refuses there before anything, and so
// does verify when an interrupted installation waits to be settled. The
// line says what to do; the profile, its stores and the 0.2 store are as
// they were, the probe a killed run left is gone, and no cluster is left
// orphaned.
TEST(Media, ApplyAndSettlingVerifyRefuseAFatStick) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::fat, scratch, "cle-fat");
  if (!stick.mounted()) GTEST_SKIP() << "no FAT stick can be mounted here: " << stick.why();

  // As Quorin 0.3 leaves a profile it ran once in: a store, no archive yet.
  const fs::path p = stick.at() / "profil";
  copy_bytes(bench.base.profile / "cognition", p / "cognition");
  copy_bytes(bench.base.legacy, p / "quorin-vesk.vkv");
  auto state = [&] {
    return std::vector<std::string>{tree_digest(p / "cognition"), tree_digest(p / "quorin-vesk.vkv"),
                                    tree_digest(p / "recovery-backups")};
  };
  auto refusal = [&](const char* installing, const char* command) {
    return "ÉCHEC — le système de fichiers de " + p.string() + " vide les dossiers qu'il renomme : " + installing +
           " y perdrait la mémoire du profil ; rien n'a été modifié. Copiez le profil sur un disque de "
           "l'ordinateur, lancez " + command + " sur la copie, puis recopiez-la à la place du profil.\n";
  };
  // What an apply killed in its probe leaves: taken away by the next.
  fs::create_directory(p / ".quorin-legacy-recovery.essai");
  std::ofstream(p / ".quorin-legacy-recovery.essai" / "essai").close();
  const std::vector<std::string> before = state();
  // Every run leaves its lock file, and nothing else.
  const std::vector<std::string> names = {"cognition", "quorin-vesk.vkv", "recovery.lock"};

  Ran applied = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
  EXPECT_EQ(applied.status, 1) << applied.out;
  EXPECT_EQ(applied.out, "");
  EXPECT_EQ(applied.err, refusal("l'installation", "apply"));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(names_in(p), names);

  // A record as an installation a power cut stopped leaves it.
  const fs::path backup = p / "recovery-backups" / "20260101T000000.000Z";
  fs::create_directories(backup);
  InstallIntent record;
  record.staging = fs::path("recovery-staging") / "20260101T000000.000Z";
  record.previous_store = 1;
  record.restored_store = 2;
  record.restored_archive = 3;
  ASSERT_TRUE(write_install_intent(backup, record));
  const std::vector<std::string> recorded = state();
  const std::vector<std::string> recorded_names = names_in(p);
  Ran verified = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
  EXPECT_EQ(verified.status, 1) << verified.out;
  EXPECT_EQ(verified.out, "");
  EXPECT_EQ(verified.err, refusal("terminer l'installation interrompue", "verify"));
  EXPECT_EQ(state(), recorded);
  EXPECT_EQ(names_in(p), recorded_names);

  const std::string fsck = program("fsck.vfat");
  if (fsck.empty()) return;
  ASSERT_TRUE(stick.unmount());
  Ran checked = test::run_program({fsck, "-n", stick.image().string()}, scratch);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// exFAT has neither the rename that refuses a target nor the exchange: a
// whole profile kept on the stick is exported, applied twice (the second
// time over an archive the first installed) and verified there.
TEST(Media, ExportApplyAndVerifyOnAnExfatStick) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();

  const fs::path p = stick.at() / "profil";
  copy_tree(bench.base.profile / "cognition", p / "cognition");
  copy_tree(bench.base.profile / "archive", p / "archive");
  copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");
  const fs::path output = stick.at() / "export";
  Ran exported = test::run_program(export_argv(p, output), scratch);
  expect_exported(exported, output);
  const fs::path bundle = output / "legacy-memory.bundle.json";

  std::string restored;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("apply " + std::to_string(run + 1));
    const std::string before_store = tree_digest(p / "cognition");
    const std::string before_archive = tree_digest(p / "archive");
    Ran applied = test::run_program(bundle_argv("apply", p, bundle), scratch);
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), static_cast<std::size_t>(run + 1));
    EXPECT_EQ(tree_digest(backups.back() / "cognition"), before_store);
    EXPECT_EQ(tree_digest(backups.back() / "archive"), before_archive);
    EXPECT_TRUE(fs::is_regular_file(backups.back() / "apply-receipt.json"));
    EXPECT_FALSE(test::has_install_record(p));
    EXPECT_TRUE(fs::is_empty(p / "recovery-staging"));
    if (run == 1) EXPECT_EQ(before_store, restored);
    restored = tree_digest(p / "cognition");

    Ran verified = test::run_program(bundle_argv("verify", p, bundle), scratch);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("\"verified\": true"), std::string::npos) << verified.out;
    EXPECT_EQ(tree_digest(p / "cognition"), restored);
  }
}

// exFAT has no exchange: between two renames of an installation the
// profile has no `cognition`, and Quorin started then makes a new one and
// writes into it. The apply stops with nothing lost and says what to do
// rather than promising a repair the next run could not make while Quorin
// has that folder open; the verify run once Quorin is closed sets the new
// folder aside, with what was written in it, and puts the previous store
// back; the profile then takes an apply as any other.
TEST(Media, AStoreMadeInTheInstallGapOnAnExfatStickIsSetAside) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();

  const fs::path p = stick.at() / "profil";
  copy_tree(bench.base.profile / "cognition", p / "cognition");
  copy_tree(bench.base.profile / "archive", p / "archive");
  const std::string before_store = tree_digest(p / "cognition");
  const std::string before_archive = tree_digest(p / "archive");
  const fs::path app_scratch = scratch / "quorin";
  fs::create_directories(app_scratch);
  const fs::path write_note = scratch / "ecrire.vql";
  const fs::path read_note = scratch / "lire.vql";
  std::ofstream(write_note) << "CREATE note:pendant SET texte = 'écrite pendant la récupération';\n";
  std::ofstream(read_note) << "SELECT * FROM note:pendant;\n";
  auto quorin = [&](const fs::path& store, const fs::path& file) {
    return test::run_program({QLR_VQL_RUN_PATH, "--endpoint", "rocksdb://" + store.string(), file.string()},
                             app_scratch);
  };

  const pid_t pid = test::start_program(
      {QLR_INSTALL_KILL_TOOL_PATH, "stop:after rename cognition live -> saved", "apply", "--profile", p.string(), "--bundle", bench.bundle.string()},
      scratch);
  int status = 0;
  ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
      << test::slurp(scratch / "stderr");
  const std::string point = test::slurp(scratch / "stderr");
  if (!point.starts_with("point ") || !point.ends_with(" : after rename cognition live -> saved\n")) {
    ::kill(pid, SIGKILL);
    (void)test::wait_program(pid, scratch);
    FAIL() << "the installation on exFAT passes other points: " << point;
  }
  ASSERT_FALSE(fs::exists(p / "cognition"));
  ASSERT_EQ(quorin(p / "cognition", write_note).status, 0);
  ::kill(pid, SIGCONT);
  const Ran applied = test::wait_program(pid, scratch);
  const std::vector<fs::path> backups = test::backup_folders(p);
  ASSERT_EQ(backups.size(), 1u);
  const fs::path backup = backups[0];
  const fs::path staging = p / "recovery-staging" / backup.filename();
  EXPECT_EQ(applied.status, 1);
  EXPECT_TRUE(applied.err.ends_with(" ; le profil " + p.string() + " est incomplet ; " + (p / "cognition").string() +
                                    " a été créé par un autre programme pendant l'installation ; fermez Quorin puis "
                                    "relancez apply ou verify : il mettra ce que ce programme a créé de côté dans " +
                                    backup.string() + " et remettra le profil en état\n"))
      << applied.err;
  EXPECT_EQ(applied.err.find("le prochain apply ou verify le remettra"), std::string::npos) << applied.err;

  const Ran verified = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
  EXPECT_EQ(verified.status, 1);  // the previous profile holds none of the bundle
  EXPECT_TRUE(verified.err.starts_with(
      "installation interrompue annulée : le profil précédent est de nouveau en place ; la copie restaurée est dans " +
      staging.string() + " ; la cognition créée pendant l'installation par un autre programme est mise de côté dans " +
      (backup / "appeared-cognition").string() + "\n"))
      << verified.err;
  EXPECT_FALSE(test::has_install_record(p));
  EXPECT_EQ(tree_digest(p / "cognition"), before_store);
  EXPECT_EQ(tree_digest(p / "archive"), before_archive);
  EXPECT_NE(quorin(backup / "appeared-cognition", read_note).out.find("écrite pendant la récupération"),
            std::string::npos);

  const Ran again = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(test::run_program(bundle_argv("verify", p, bench.bundle), scratch).status, 0);
}

// An apply cut inside its installation on an exFAT stick (the stick pulled),
// at each point of it, and the stick plugged back in: the driver numbers
// the inodes afresh at each mount, so the record's numbers may now name
// other folders. The verify that follows tells each folder by what it
// holds, completes the installation with the previous pair in the backup
// folder and passes, or finds the profile as it was.
TEST(Media, AnInstallCutOnAnExfatStickSettlesOnceTheStickIsBackAtEachPoint) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const std::vector<std::string> options = {"-o", "umask=022"};

  int recorded = 0;
  for (int point = 1;; ++point) {
    SCOPED_TRACE("apply killed at point " + std::to_string(point));
    ASSERT_LE(point, 40);
    // Each run on a stick just mounted, as the numbering then starts over.
    const fs::path p = stick.at() / "profil";
    fs::remove_all(p);
    copy_tree(bench.base.profile / "cognition", p / "cognition");
    copy_tree(bench.base.profile / "archive", p / "archive");
    ASSERT_TRUE(stick.remount(options)) << stick.why();
    const Ran killed = test::run_program(
        {QLR_INSTALL_KILL_TOOL_PATH, std::to_string(point), "apply", "--profile", p.string(), "--bundle",
         bench.bundle.string()},
        scratch);
    if (killed.status == 0) break;
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    ASSERT_TRUE(stick.remount(options)) << stick.why();
    // Opened in a file manager, which numbers the profile's entries first.
    {
      std::error_code ec;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) (void)it->symlink_status(ec);
    }
    const bool had_record = test::has_install_record(p);
    recorded += had_record;
    const Ran verified = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_FALSE(test::has_install_record(p)) << verified.err;
    if (tree_digest(p / "cognition") == bench.live_store && tree_digest(p / "archive") == bench.live_archive) {
      EXPECT_FALSE(had_record) << verified.err;
      EXPECT_EQ(verified.status, 1) << verified.err;  // the previous profile holds none of the bundle
      continue;
    }
    EXPECT_EQ(verified.status, 0) << verified.err;
    if (had_record)
      EXPECT_TRUE(verified.err.starts_with("installation interrompue terminée : le profil restauré est en place ; le "
                                           "profil précédent est dans " + (p / "recovery-backups").string()))
          << verified.err;
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(tree_digest(backups[0] / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backups[0] / "archive"), bench.live_archive);
  }
  EXPECT_GE(recorded, 5);
}

// An apply on an exFAT stick cut after its four moves, before it removes
// its record, the stick plugged in again (its driver numbers inodes afresh,
// from the first lookups on), and then a folder of the installation
// emptied or taken away: the profile the record was heading to is still
// whole, and the next command installs it. A second apply of one bundle
// leaves the archive's bytes as they were, so the previous archive may
// stand for the restored one, the one already live serving its place.
TEST(Media, AnInstallCutOnAnExfatStickAndPluggedInAgainSettlesOnItsWholeProfile) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const std::vector<std::string> options = {"-o", "umask=022"};
  struct Case {
    const char* name;
    bool second_apply;
    std::string emptied;  // below the backup folder, its files deleted
    std::string removed;  // below the backup folder, taken away
    bool browsed;         // the profile opened in a file manager first, which numbers its entries
  };
  const Case cases[] = {
      {"previous archive emptied", false, "archive", "", false},
      {"second apply, previous store taken away", true, "", "cognition", true},
      {"second apply, nothing changed", true, "", "", true},
  };
  const std::string cut = "after rename archive staging -> live";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = stick.at() / "profil";
    // The run killed at the point named `cut`, on a stick just mounted.
    for (int point = 1;; ++point) {
      ASSERT_LE(point, 40) << "no point " << cut;
      fs::remove_all(p);
      copy_tree(bench.base.profile / "cognition", p / "cognition");
      copy_tree(bench.base.profile / "archive", p / "archive");
      if (c.second_apply) {
        const Ran first = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
        ASSERT_EQ(first.status, 0) << first.err;
      }
      ASSERT_TRUE(stick.remount(options)) << stick.why();
      const Ran killed = test::run_program({QLR_INSTALL_KILL_TOOL_PATH, std::to_string(point), "apply", "--profile",
                                            p.string(), "--bundle", bench.bundle.string()},
                                           scratch);
      ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
      if (killed.err.ends_with(" : " + cut + "\n")) break;
    }
    const std::string restored_store = tree_digest(p / "cognition");
    const std::string restored_archive = tree_digest(p / "archive");
    ASSERT_TRUE(stick.remount(options)) << stick.why();
    // Opened in a file manager, which numbers the profile's entries first.
    if (c.browsed) {
      std::error_code ec;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) (void)it->symlink_status(ec);
    }
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_FALSE(backups.empty());
    const fs::path backup = backups.back();
    ASSERT_TRUE(fs::exists(backup / kInstallIntentFile));
    if (!c.emptied.empty())
      for (const auto& e : fs::directory_iterator(backup / c.emptied)) fs::remove_all(e.path());
    // A file manager's Trash on a stick is a folder of the stick.
    const fs::path trash = stick.at() / ".Trash-1000" / c.name;
    if (!c.removed.empty()) {
      fs::create_directories(trash);
      fs::rename(backup / c.removed, trash / c.removed);
    }

    const Ran verified = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_TRUE(verified.err.starts_with("installation interrompue terminée : le profil restauré est en place"))
        << verified.err;
    EXPECT_EQ(verified.err.find("File exists"), std::string::npos) << verified.err;
    EXPECT_FALSE(test::has_install_record(p));
    EXPECT_EQ(tree_digest(p / "cognition"), restored_store);
    EXPECT_EQ(tree_digest(p / "archive"), restored_archive);
    const Ran again = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("installation interrompue"), std::string::npos) << again.err;
  }
}

// An apply on an exFAT stick cut once the restored pair is live, the live
// archive then taken away: the next apply settles back, moving the live
// restored cognition, whose lock it held from its start, into the staging
// folder. The driver keeps a file removed while open as a hidden entry, so
// the apply lets go of what settling moved before its sweep removes that
// copy, whole, as its line says.
TEST(Media, AnApplySettlingBackOnAnExfatStickSweepsTheRestoredCopyWhole) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path p = stick.at() / "profil";
  copy_tree(bench.base.profile / "cognition", p / "cognition");
  copy_tree(bench.base.profile / "archive", p / "archive");
  const Ran killed = test::run_program({QLR_INSTALL_KILL_TOOL_PATH, "kill:after rename archive staging -> live", "apply",
                                        "--profile", p.string(), "--bundle", bench.bundle.string()},
                                       scratch);
  ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
  const fs::path backup = test::backup_folders(p).at(0);
  const fs::path staging = p / "recovery-staging" / backup.filename();
  fs::create_directories(stick.at() / ".Trash-1000");
  fs::rename(p / "archive", stick.at() / ".Trash-1000" / "archive");

  const Ran applied = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.err.find("la copie restaurée laissée dans " + staging.string() +
                             " par l'installation annulée a été supprimée ; cet apply en fait une nouvelle\n"),
            std::string::npos)
      << applied.err;
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(test::run_program(bundle_argv("verify", p, bench.bundle), scratch).status, 0);
}

// An exFAT stick mounted with the driver's defaults shows every folder
// 0777: refused, with a line that says to mount it for one account. Mounted
// read-only so, nobody can change it, and the export is made from it.
TEST(Media, AStickMountedForEveryAccountIsExportedFromOnlyReadOnly) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-ouverte", {});
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path p = stick.at() / "profil";
  copy_tree(bench.base.profile / "cognition", p / "cognition");
  copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");

  Ran refused = test::run_program(export_argv(p, scratch / "refuse"), scratch);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ÉCHEC — dossier modifiable par un autre compte : " + stick.at().string() +
                             " (propriétaire : uid 0 (root), droits 0777) : tous les comptes peuvent y écrire et le "
                             "bit sticky n'y est pas posé ; un autre compte pourrait y détourner ce que la commande "
                             "crée ou modifie. Ce support est monté pour tous les comptes : remontez-le pour votre "
                             "seul compte (par exemple avec les options uid= et umask=077), puis relancez.\n");
  EXPECT_FALSE(fs::exists(scratch / "refuse"));

  ASSERT_TRUE(stick.remount({"-o", "ro"})) << stick.why();
  const fs::path output = scratch / "depuis-la-cle";
  expect_exported(test::run_program(export_argv(p, output), scratch), output);
}

// The label of the move the injected fault on `name` fails: the rename of
// the restored folder into the profile.
std::string failed_move_label(const std::string& name) {
  return name == "cognition" ? "installation de la cognition restaurée : " : "installation de l'archive restaurée : ";
}

// The tool, its install moves faulted as `modes` say, applying the bench's
// bundle to `profile`.
std::vector<std::string> faulted_apply(std::vector<std::string> modes, const fs::path& profile,
                                       const fs::path& bundle) {
  std::vector<std::string> argv = bundle_argv("apply", profile, bundle);
  argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
  argv.insert(argv.begin() + 1, modes.begin(), modes.end());
  return argv;
}

void copy_profile(const test::ExportedProfile& bench, const fs::path& p) {
  copy_tree(bench.base.profile / "cognition", p / "cognition");
  copy_tree(bench.base.profile / "archive", p / "archive");
}

constexpr std::chrono::seconds kEnds{30};

// A move of the installation that fails with an I/O error, on a FUSE driver
// that keeps a removed file still open as a hidden entry: apply puts the
// previous profile back, removes its staging copy and ends at once with
// its one line.
template <class Medium>
void expect_failed_moves_end(Medium& medium, const test::ExportedProfile& bench) {
  const fs::path scratch = bench.base.dir.path();
  for (const std::string name : {"cognition", "archive"}) {
    SCOPED_TRACE(name);
    const fs::path p = medium.at() / ("profil-" + name);
    copy_profile(bench, p);
    const std::string before_store = tree_digest(p / "cognition");
    const std::string before_archive = tree_digest(p / "archive");
    const Timed applied =
        wait_within(test::start_program(faulted_apply({"fail-move:" + name}, p, bench.bundle), scratch), scratch, kEnds);
    ASSERT_TRUE(applied.ended) << "apply still running after " << kEnds.count() << " s";
    EXPECT_EQ(applied.ran.status, 1);
    EXPECT_EQ(applied.ran.err, "ÉCHEC — " + failed_move_label(name) + std::strerror(EIO) + "\n");
    EXPECT_EQ(tree_digest(p / "cognition"), before_store);
    EXPECT_EQ(tree_digest(p / "archive"), before_archive);
    EXPECT_FALSE(test::has_install_record(p));
    EXPECT_EQ(names_in(p / "recovery-staging"), std::vector<std::string>{});
  }
}

TEST(Media, AFailedMoveOnAnExfatStickEnds) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  Stick stick(Stick::Format::exfat, bench.base.dir.path(), "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  expect_failed_moves_end(stick, bench);
}

TEST(Media, AFailedMoveOnABindMountEnds) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  BindMount mount(bench.base.dir.path(), "lien");
  if (!mount.mounted()) GTEST_SKIP() << "no bind mount through FUSE can be made here: " << mount.why();
  expect_failed_moves_end(mount, bench);
}

// A file of the staging copy that another program holds open stays on a
// FUSE driver, as a new hidden entry each time it is removed: the removal
// gives up and the line names what is left. The next apply's sweep gives
// up on it too while it is open, and goes on; once it is closed, the apply
// after sweeps it, unless the failed run's backup folder holds its restored
// store set aside (the archive failed), which keeps the sweep away.
TEST(Media, AStagingCopyHeldOpenOnABindMountIsLeftNamed) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  BindMount mount(scratch, "lien");
  if (!mount.mounted()) GTEST_SKIP() << "no bind mount through FUSE can be made here: " << mount.why();
  struct Case {
    std::string name;
    fs::path held;  // in the staging folder
    std::string next;
    bool swept;
  };
  const Case cases[] = {
      {"cognition", fs::path("cognition") / "CURRENT", "le prochain apply la supprimera", true},
      {"archive", fs::path("archive") / "archive.sqlite3",
       "elle ne contient que ce qui reste de la copie restaurée, qui n'a pas été installée : vous pouvez la supprimer",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = mount.at() / ("profil-" + c.name);
    copy_profile(bench, p);
    const std::string before_store = tree_digest(p / "cognition");
    const std::string before_archive = tree_digest(p / "archive");

    const pid_t pid =
        test::start_program(faulted_apply({"stop-at:before install", "fail-move:" + c.name}, p, bench.bundle), scratch);
    int status = 0;
    ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        << test::slurp(scratch / "stderr");
    const std::vector<std::string> runs = names_in(p / "recovery-staging");
    ASSERT_EQ(runs.size(), 1u);
    const fs::path staging = p / "recovery-staging" / runs[0];
    struct Closed {
      int fd;
      ~Closed() {
        if (fd >= 0) ::close(fd);
      }
    } held{::open((staging / c.held).c_str(), O_RDONLY | O_CLOEXEC)};
    const int opened = errno;
    ::kill(pid, SIGCONT);
    const Timed applied = wait_within(pid, scratch, kEnds);
    ASSERT_GE(held.fd, 0) << std::strerror(opened);
    ASSERT_TRUE(applied.ended) << "apply still running after " << kEnds.count() << " s";
    EXPECT_EQ(applied.ran.status, 1);
    const std::string& err = applied.ran.err;
    const std::string head = "point : before install\nÉCHEC — " + failed_move_label(c.name) + std::strerror(EIO) +
                             " ; la copie de travail " + staging.string() + " n'a pas été entièrement supprimée (" +
                             (staging / c.held.parent_path() / ".fuse_hidden").string();
    const std::string tail = " y reste) ; " + c.next + "\n";
    EXPECT_TRUE(err.starts_with(head) && err.ends_with(tail) && std::count(err.begin(), err.end(), '\n') == 2)
        << err;
    EXPECT_EQ(tree_digest(p / "cognition"), before_store);
    EXPECT_EQ(tree_digest(p / "archive"), before_archive);

    const Timed held_still =
        wait_within(test::start_program(bundle_argv("apply", p, bench.bundle), scratch), scratch, kEnds);
    ASSERT_TRUE(held_still.ended) << "apply still running after " << kEnds.count() << " s";
    EXPECT_EQ(held_still.ran.status, 0) << held_still.ran.err;
    EXPECT_EQ(names_in(p / "recovery-staging"), std::vector<std::string>{runs[0]});
    ::close(std::exchange(held.fd, -1));
    const Ran again = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(names_in(p / "recovery-staging"), c.swept ? std::vector<std::string>{} : runs);
  }
}

// A stop signal that comes while a failed run removes its staging copy ends
// the removal there: the line says so after the failure, the previous
// profile is live, and the next apply sweeps what is left.
template <class Medium>
void expect_clean_up_stopped(Medium& medium, const test::ExportedProfile& bench) {
  const fs::path scratch = bench.base.dir.path();
  const fs::path p = medium.at() / "profil";
  copy_profile(bench, p);
  const std::string before_store = tree_digest(p / "cognition");
  const std::string before_archive = tree_digest(p / "archive");
  const Timed applied = wait_within(
      test::start_program(faulted_apply({"term-at:clean-up", "fail-move:cognition"}, p, bench.bundle), scratch),
      scratch, kEnds);
  ASSERT_TRUE(applied.ended) << "apply still running after " << kEnds.count() << " s";
  EXPECT_EQ(applied.ran.status, 1);
  const std::vector<std::string> runs = names_in(p / "recovery-staging");
  ASSERT_EQ(runs.size(), 1u) << applied.ran.err;
  const fs::path staging = p / "recovery-staging" / runs[0];
  EXPECT_EQ(applied.ran.err, "ÉCHEC — " + failed_move_label("cognition") + std::strerror(EIO) +
                                 " ; la copie de travail " + staging.string() +
                                 " n'a pas été entièrement supprimée (suppression interrompue par SIGTERM) ; le "
                                 "prochain apply la supprimera\n");
  EXPECT_EQ(tree_digest(p / "cognition"), before_store);
  EXPECT_EQ(tree_digest(p / "archive"), before_archive);

  const Ran again = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(names_in(p / "recovery-staging"), std::vector<std::string>{});
}

TEST(Media, ACleanUpStoppedBySigtermEndsOnTheDisk) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  ScratchDisk disk(bench.base.dir.path(), "disque");
  expect_clean_up_stopped(disk, bench);
}

TEST(Media, ACleanUpStoppedBySigtermEndsOnABindMount) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  BindMount mount(bench.base.dir.path(), "lien");
  if (!mount.mounted()) GTEST_SKIP() << "no bind mount through FUSE can be made here: " << mount.why();
  expect_clean_up_stopped(mount, bench);
}

// The run folders' stamp in a line that names one below `profile`, empty
// when none is named.
std::string stamp_in(const std::string& line, const fs::path& profile) {
  for (const char* area : {"/recovery-staging/", "/recovery-backups/"}) {
    const std::string head = profile.string() + area;
    if (const std::size_t at = line.find(head); at != std::string::npos) return line.substr(at + head.size(), 20);
  }
  return {};
}

// An apply on an exFAT stick whose stick is pulled out at a point of its
// run (its driver ended; the dead mount left in place, or taken away at
// once as a desktop does; or the driver hung first, so that the call in
// flight is cut): the line says so once, with what is known of
// the profile and where the record lies, and asks to plug the stick in
// again and run verify. Plugged in again, verify completes the
// installation from its record, or finds the previous profile as it was,
// and the next apply removes the staging copy the line named.
TEST(Media, AnApplyWhoseStickIsPulledOutSaysSoAndSettlesOncePluggedInAgain) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();

  // {P}: the profile; {B}, {S}: the run's backup and staging folders.
  const std::string gone = "le support du profil {P} a été retiré ou ne répond plus : ";
  const std::string plug = " ; rebranchez-le, puis lancez verify";
  const std::string settles = plug + ", qui terminera ou annulera l'installation";
  const std::string nothing = gone + "rien n'a été installé ; la copie de travail {S} reste sur le support : le "
                                     "prochain apply la supprimera" + plug;
  const std::string records =
      " ; son enregistrement est dans {B}/install-intent.json et sa copie dans {S}/install-intent.json" + settles;
  enum class Then { nothing_installed, completed, installed };
  enum class Pull { dead, unmounted, in_flight };
  struct Case {
    const char* point;  // the kill tool's stop there
    Pull pull;
    std::string line;  // after "ÉCHEC — "
    Then then;
  };
  const Case cases[] = {
      {"stop-at:import", Pull::dead, nothing, Then::nothing_installed},
      {"stop-at:import", Pull::in_flight, nothing, Then::nothing_installed},
      {"stop:intent written", Pull::unmounted, nothing, Then::nothing_installed},
      // Pulled as the installation begins, before it reads the profile.
      {"stop-at:before install", Pull::dead, nothing, Then::nothing_installed},
      {"stop-at:before install", Pull::unmounted, nothing, Then::nothing_installed},
      {"stop:backup folder in place", Pull::dead,
       gone + "aucun dossier n'avait encore été déplacé ; son enregistrement est dans {B}/install-intent.json" +
           settles,
       Then::completed},
      {"stop:before rename cognition live -> saved", Pull::in_flight,
       gone + "aucun dossier n'avait encore été déplacé" + records, Then::completed},
      {"stop:after rename cognition live -> saved", Pull::unmounted,
       gone + "l'installation avait mis la cognition précédente dans {B}/cognition, l'archive précédente dans "
              "{P}/archive, la cognition restaurée dans {S}/cognition et l'archive restaurée dans {S}/archive" +
           records,
       Then::completed},
      {"stop:after rename cognition staging -> live", Pull::dead,
       gone + "l'installation avait mis la cognition précédente dans {B}/cognition, l'archive précédente dans "
              "{B}/archive, la cognition restaurée dans {P}/cognition et l'archive restaurée dans {S}/archive" +
           records,
       Then::completed},
      {"stop:intent removed", Pull::unmounted,
       "le profil restauré est installé et le profil précédent est dans {B}, mais le support du profil {P} a été "
       "retiré ou ne répond plus : le reçu n'est pas durable" + plug,
       Then::installed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + (c.pull == Pull::in_flight ? ", in flight" : ""));
    const fs::path p = stick.at() / "profil";
    fs::remove_all(p);
    copy_profile(bench, p);
    const pid_t pid = test::start_program(faulted_apply({c.point}, p, bench.bundle), scratch);
    int status = 0;
    ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        << test::slurp(scratch / "stderr");
    if (c.pull == Pull::in_flight) {
      ASSERT_TRUE(stick.hang()) << stick.why();
      ::kill(pid, SIGCONT);
      // Long enough for the run to wait on its next call.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(stick.pull_out(false)) << stick.why();
    } else {
      ASSERT_TRUE(stick.pull_out(c.pull == Pull::unmounted)) << stick.why();
      ::kill(pid, SIGCONT);
    }
    const Timed applied = wait_within(pid, scratch, kEnds);
    ASSERT_TRUE(applied.ended) << "apply still running after " << kEnds.count() << " s";
    EXPECT_EQ(applied.ran.status, 1);
    const std::string& err = applied.ran.err;
    const std::string line = err.substr(err.find('\n') + 1);
    const std::string stamp = stamp_in(line, p);
    ASSERT_FALSE(stamp.empty()) << err;
    const fs::path backup = p / "recovery-backups" / stamp;
    const fs::path staging = p / "recovery-staging" / stamp;
    std::string expected = test::replace_all(c.line, "{P}", p.string());
    expected = test::replace_all(expected, "{B}", backup.string());
    expected = test::replace_all(expected, "{S}", staging.string());
    EXPECT_EQ(line, "ÉCHEC — " + expected + "\n");

    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    const Ran verified = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_FALSE(test::has_install_record(p)) << verified.err;
    if (c.then == Then::nothing_installed) {
      EXPECT_EQ(verified.status, 1);  // the previous profile holds none of the bundle
      EXPECT_EQ(verified.err, "ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
      EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
      EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
      const Ran again = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_FALSE(fs::exists(staging));
      continue;
    }
    EXPECT_EQ(verified.status, 0) << verified.err;
    const std::string completed = "installation interrompue terminée : le profil restauré est en place ; le profil "
                                  "précédent est dans " + backup.string() + "\n";
    // The record's removal may or may not have reached the stick.
    if (c.then == Then::completed || !verified.err.empty()) EXPECT_EQ(verified.err, completed);
    EXPECT_NE(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);
  }
}

// A verify or an apply on an exFAT stick pulled out while it settles an
// installation an apply left: the line says so once, names the record, and
// asks to plug the stick in again and run verify, which then settles and
// passes.
TEST(Media, ASettlingWhoseStickIsPulledOutSaysSo) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  struct Case {
    const char* command;
    const char* stop;  // the kill tool's stop in settling
    bool unmounted;    // the dead mount taken away at once
  };
  const Case cases[] = {
      {"verify", "stop:before rename archive live -> saved", true},
      {"verify", "stop:after rename cognition staging -> live", false},
      {"apply", "stop:after rename archive live -> saved", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.stop);
    const fs::path p = stick.at() / "profil";
    fs::remove_all(p);
    copy_profile(bench, p);
    const Ran applied =
        test::run_program(faulted_apply({"kill:after rename cognition live -> saved"}, p, bench.bundle), scratch);
    ASSERT_EQ(applied.status, -SIGKILL) << applied.err;
    const fs::path backup = test::backup_folders(p).at(0);
    const fs::path staging = p / "recovery-staging" / backup.filename();
    std::vector<std::string> argv = bundle_argv(c.command, p, bench.bundle);
    argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
    argv.insert(argv.begin() + 1, c.stop);
    const pid_t pid = test::start_program(argv, scratch);
    int status = 0;
    ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        << test::slurp(scratch / "stderr");
    ASSERT_TRUE(stick.pull_out(c.unmounted)) << stick.why();
    ::kill(pid, SIGCONT);
    const Timed cut = wait_within(pid, scratch, kEnds);
    ASSERT_TRUE(cut.ended) << c.command << " still running after " << kEnds.count() << " s";
    EXPECT_EQ(cut.ran.status, 1);
    const std::string& err = cut.ran.err;
    EXPECT_EQ(err.substr(err.find('\n') + 1),
              "ÉCHEC — le support du profil " + p.string() + " a été retiré ou ne répond plus : une installation "
              "interrompue restait à terminer ou annuler : son enregistrement est dans " +
                  (backup / kInstallIntentFile).string() + " et sa copie dans " +
                  (staging / kInstallIntentFile).string() +
                  " ; rebranchez-le, puis lancez verify, qui terminera ou annulera l'installation\n");

    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    const Ran again = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.err.starts_with("installation interrompue terminée : le profil restauré est en place")) << again.err;
    EXPECT_FALSE(test::has_install_record(p));
    EXPECT_EQ(test::backup_folders(p), std::vector<fs::path>{backup});
    EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);
  }
}

// A verify or an apply on an exFAT stick pulled out once nothing of an
// earlier installation is pending any more (its settling ended and said
// so, or its record had not yet left the backup folder's temporary name,
// which settles nothing): the line says what the command was doing, and
// names no record; plugged in again, verify has nothing to settle.
TEST(Media, ACommandWhoseStickIsPulledOutWithNothingPendingNamesNoRecord) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  struct Case {
    const char* command;
    const char* killed;  // the apply before it
    const char* stop;    // the kill tool's stop in the command
    bool settles;        // the command's settling completes the installation first
    std::string known;
  };
  const Case cases[] = {
      {"verify", "kill:after rename cognition live -> saved", "stop:intent removed", true,
       "la vérification n'a pas pu aller à son terme"},
      {"apply", "kill:after rename cognition live -> saved", "stop:intent removed", true, "rien n'a été installé"},
      {"apply", "kill:intent written", "stop-call:1", false, "rien n'a été installé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.stop + " after an apply at " + c.killed);
    const fs::path p = stick.at() / "profil";
    fs::remove_all(p);
    copy_profile(bench, p);
    // Kept on the stick beside the profile: its read after the settling
    // meets the stick gone.
    const fs::path bundle = stick.at() / bench.bundle.filename();
    fs::copy_file(bench.bundle, bundle, fs::copy_options::overwrite_existing);
    const Ran applied = test::run_program(faulted_apply({c.killed}, p, bundle), scratch);
    ASSERT_EQ(applied.status, -SIGKILL) << applied.err;
    std::vector<std::string> argv = bundle_argv(c.command, p, bundle);
    argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
    argv.insert(argv.begin() + 1, c.stop);
    const pid_t pid = test::start_program(argv, scratch);
    int status = 0;
    ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        << test::slurp(scratch / "stderr");
    ASSERT_TRUE(stick.pull_out(false)) << stick.why();
    ::kill(pid, SIGCONT);
    const Timed cut = wait_within(pid, scratch, kEnds);
    ASSERT_TRUE(cut.ended) << c.command << " still running after " << kEnds.count() << " s";
    EXPECT_EQ(cut.ran.status, 1);
    std::vector<std::string> said;
    if (c.settles) {
      const std::vector<fs::path> backups = test::backup_folders(p);
      said.push_back("installation interrompue terminée : le profil restauré est en place ; le profil précédent est "
                     "dans " + (backups.empty() ? fs::path("?") : backups[0]).string());
    }
    said.push_back("ÉCHEC — le support du profil " + p.string() + " a été retiré ou ne répond plus : " + c.known +
                   " ; rebranchez-le, puis lancez verify");
    std::vector<std::string> lines = said_lines(cut.ran.err);
    // The backup folder is named once the stick is back.
    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    if (c.settles) said[0] = test::replace_all(said[0], "dans ?", "dans " + test::backup_folders(p).at(0).string());
    EXPECT_EQ(lines, said) << cut.ran.err;

    const Ran again = test::run_program(bundle_argv("verify", p, bundle), scratch);
    if (c.settles) {
      EXPECT_FALSE(test::has_install_record(p));
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.err, "");
      continue;
    }
    EXPECT_EQ(again.status, 1);  // the previous profile holds none of the bundle
    EXPECT_EQ(again.err, "ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
    // The next apply removes the folder the record was left in.
    const Ran applied_again = test::run_program(bundle_argv("apply", p, bundle), scratch);
    EXPECT_EQ(applied_again.status, 0) << applied_again.err;
    EXPECT_FALSE(test::has_install_record(p));
  }
}

// Pulled as settling removes records, a command names as pending only
// the installations still pending once the stick is back: with the backup
// folder's record unlinked and its flush cut, that the record may be back
// or not, and how verify takes it (also for one a later apply completed
// over, set aside); with two pending, the newer one undone, only the
// older one, cut in its own settling.
TEST(Media, ACommandWhoseStickIsPulledOutAsSettlingRemovesRecordsNamesOnlyWhatIsPending) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const char* both_live = "kill:after rename archive staging -> live";
  const char* cognition_live = "kill:after rename cognition staging -> live";
  struct Case {
    const char* command;
    // The applies, oldest first, each but the last with its run folders
    // out of the profile while the next runs; "" runs to its end.
    std::vector<const char*> applies;
    std::string known;  // what the command says of its own run; empty: a record is still pending
    bool stale = false;  // the older one is set aside, the later apply having completed over it
    // Pulled, its mount taken away at once, once the older one's staging
    // folder is kept aside: its record and the copy it no longer has then
    // read as absent.
    bool at_kept_staging = false;
    // The older one was taken as completed by the newer apply, which found
    // its restored profile live: the trace tells it ended, and its record
    // settles nothing once its folders are back.
    bool ended = false;
  };
  const Case cases[] = {
      {"verify", {cognition_live}, "la vérification n'a pas pu aller à son terme"},
      {"apply", {cognition_live}, "rien n'a été installé"},
      {"verify", {"kill:backup folder in place", ""}, "la vérification n'a pas pu aller à son terme", true},
      {"verify", {both_live, cognition_live}, "", false, false, true},
      {"verify", {both_live, cognition_live}, "", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " over " + std::to_string(c.applies.size()) + " applies" +
                 (c.stale ? ", the older one set aside" : "") +
                 (c.at_kept_staging ? ", pulled as the older one's staging folder is kept aside" : ""));
    const fs::path p = stick.at() / "profil";
    const fs::path away = stick.at() / "ailleurs";
    fs::remove_all(p);
    fs::remove_all(away);
    copy_profile(bench, p);
    std::vector<std::string> stamps;
    for (std::size_t i = 0; i < c.applies.size(); ++i) {
      const bool cut = *c.applies[i] != '\0';
      const Ran applied = test::run_program(
          cut ? faulted_apply({c.applies[i]}, p, bench.bundle) : bundle_argv("apply", p, bench.bundle), scratch);
      ASSERT_EQ(applied.status, cut ? -SIGKILL : 0) << applied.err;
      const std::vector<fs::path> backups = test::backup_folders(p);
      ASSERT_EQ(backups.size(), 1u);
      stamps.push_back(backups[0].filename().string());
      if (i + 1 == c.applies.size()) break;
      for (const char* area : {"recovery-backups", "recovery-staging"}) {
        fs::create_directories(away / area);
        if (fs::exists(p / area / stamps.back())) fs::rename(p / area / stamps.back(), away / area / stamps.back());
      }
    }
    for (std::size_t i = 0; i + 1 < stamps.size(); ++i)
      for (const char* area : {"recovery-backups", "recovery-staging"})
        if (fs::exists(away / area / stamps[i])) fs::rename(away / area / stamps[i], p / area / stamps[i]);
    const fs::path backup = p / "recovery-backups" / stamps[0];
    const fs::path record = backup / kInstallIntentFile;
    std::vector<std::string> argv = bundle_argv(c.command, p, bench.bundle);
    argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
    // At the flush that follows the unlink of the older one's record or,
    // with a record still pending, of its copy in its staging folder, the
    // newer one undone.
    const fs::path copy = p / "recovery-staging" / stamps[0] / kInstallIntentFile;
    argv.insert(argv.begin() + 1, c.at_kept_staging ? "stop-after: -> " + backup.string() + "-staging"
                                                    : "stop-after:unlink " + (c.known.empty() ? copy : record).string());
    const pid_t pid = test::start_program(argv, scratch);
    int status = 0;
    ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        << test::slurp(scratch / "stderr");
    ASSERT_TRUE(stick.pull_out(c.at_kept_staging)) << stick.why();
    ::kill(pid, SIGCONT);
    const Timed cut = wait_within(pid, scratch, kEnds);
    ASSERT_TRUE(cut.ended) << c.command << " still running after " << kEnds.count() << " s";
    EXPECT_EQ(cut.ran.status, 1);
    std::vector<std::string> lines = said_lines(cut.ran.err);
    const std::string gone = "ÉCHEC — le support du profil " + p.string() + " a été retiré ou ne répond plus : ";
    // Settling tells its lines once it returns: a line of the newer one,
    // undone, is not told, unless settling returned, the older one passed
    // over.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         c.known.empty()
                             ? gone + "une installation interrompue restait à terminer ou annuler : son "
                                      "enregistrement est dans " + record.string() +
                                   " ; rebranchez-le, puis lancez verify, qui terminera ou annulera l'installation"
                             : gone + c.known + " ; l'installation interrompue de " + backup.string() +
                                   " est réglée, mais la suppression de son enregistrement " + record.string() +
                                   " n'est peut-être pas restée sur le support ; rebranchez-le, puis lancez verify, "
                                   "qui le retirera s'il y est"}))
        << cut.ran.err;
    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    // What the line says holds once the stick is back: the record named
    // pending is there, the newer one's gone; the one that may be there is
    // settled by verify, or gone.
    if (c.known.empty()) {
      EXPECT_TRUE(fs::is_regular_file(record));
      EXPECT_FALSE(fs::exists(p / "recovery-backups" / stamps[1] / kInstallIntentFile));
    }
    const bool back = fs::exists(record);
    const Ran again = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    if (!back) EXPECT_EQ(again.err, "");
    else if (c.stale) EXPECT_TRUE(again.err.starts_with("installation interrompue dépassée : ")) << again.err;
    else if (c.ended) EXPECT_TRUE(again.err.starts_with("installation déjà terminée revenue : ")) << again.err;
    else
      EXPECT_EQ(again.err, "installation interrompue terminée : le profil restauré est en place ; le profil "
                           "précédent est dans " + backup.string() + "\n");
    EXPECT_FALSE(test::has_install_record(p));
    const fs::path previous = c.stale ? p / "recovery-backups" / stamps[1] : backup;
    EXPECT_EQ(tree_digest(previous / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(previous / "archive"), bench.live_archive);
  }
}

// Pulls the stick out at a flush that follows the rename into `to`, once:
// the `nth` flush from it, the first being the folder the move left, the
// second the one it went into. The flush is taken as made, as a driver
// may answer one just before it ends: the move then checks its folder on
// a mount that no longer answers.
class PullAtFlush final : public platform::sync_seam::Observer {
 public:
  PullAtFlush(Stick& stick, fs::path to, int nth, bool unmounted)
      : stick_(stick), to_(std::move(to)), nth_(nth), unmounted_(unmounted) {
    platform::sync_seam::set_observer(this);
  }
  ~PullAtFlush() { platform::sync_seam::set_observer(nullptr); }
  PullAtFlush(const PullAtFlush&) = delete;
  PullAtFlush& operator=(const PullAtFlush&) = delete;

  bool on_sync(int) override {
    if (left_ == 0 || --left_ != 0) return false;
    pulled_ = stick_.pull_out(unmounted_);
    return true;
  }
  void on_rename(const char*, const char* to, bool) override {
    if (!pulled_ && left_ == 0 && fs::path(to) == to_) left_ = nth_;
  }
  bool pulled() const { return pulled_; }

 private:
  Stick& stick_;
  fs::path to_;
  int nth_;
  bool unmounted_;
  int left_ = 0;
  bool pulled_ = false;
};

// A move of the installation whose folder cannot be read any more because
// the stick was pulled out is no folder emptied by its file system: the
// line says the stick went, where the folders were and where the record
// lies, never that a rename emptied a folder or that the profile must be
// copied to a disk; plugged in again, the installation settles on a whole
// profile.
TEST(Media, AMoveWhoseStickIsPulledOutIsNoFolderEmptied) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  struct Case {
    const char* name;
    const char* to;  // below the profile
    int nth;
    bool unmounted;     // the dead mount taken away at once
    std::string known;  // {P}, {B}, {S} as above
  };
  const std::string records =
      " ; son enregistrement est dans {B}/install-intent.json et sa copie dans {S}/install-intent.json";
  const Case cases[] = {
      {"previous store to the backup, its flush", "recovery-backups/T/cognition", 2, true,
       "l'installation avait mis la cognition précédente dans {B}/cognition, l'archive précédente dans {P}/archive, "
       "la cognition restaurée dans {S}/cognition et l'archive restaurée dans {S}/archive" + records},
      {"previous store to the backup, the flush of the profile", "recovery-backups/T/cognition", 1, true,
       "l'installation avait mis la cognition précédente dans {B}/cognition, l'archive précédente dans {P}/archive, "
       "la cognition restaurée dans {S}/cognition et l'archive restaurée dans {S}/archive" + records},
      {"restored store into place, the mount left dead", "cognition", 2, false,
       "l'installation avait mis la cognition précédente dans {B}/cognition, l'archive précédente dans {B}/archive, "
       "la cognition restaurée dans {P}/cognition et l'archive restaurée dans {S}/archive" + records},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = stick.at() / "profil";
    fs::remove_all(p);
    copy_profile(bench, p);
    const fs::path staging = p / "recovery-staging" / "S";
    const fs::path backup = p / "recovery-backups" / "T";
    // A restored copy that holds one store file more than the previous one.
    copy_profile(bench, staging);
    std::ofstream(staging / "cognition" / "000999.log") << "r";
    std::ofstream(staging / "archive" / "archive.sqlite3-journal") << "r";
    const std::string restored_store = tree_digest(staging / "cognition");
    const std::string restored_archive = tree_digest(staging / "archive");
    Result<void> installed;
    bool pulled = false;
    {
      PullAtFlush pull(stick, p / c.to, c.nth, c.unmounted);
      installed = backup_and_install(p, staging, backup);
      pulled = pull.pulled();
    }
    ASSERT_TRUE(pulled);
    ASSERT_FALSE(installed);
    std::string expected = "le support du profil {P} a été retiré ou ne répond plus : " + c.known +
                           " ; rebranchez-le, puis lancez verify, qui terminera ou annulera l'installation";
    expected = test::replace_all(expected, "{P}", display_path(p));
    expected = test::replace_all(expected, "{B}", display_path(backup));
    expected = test::replace_all(expected, "{S}", display_path(staging));
    EXPECT_EQ(installed.error(), expected);

    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    auto settled = settle_interrupted_installs(p);
    ASSERT_TRUE(settled) << settled.error();
    ASSERT_EQ(settled->size(), 1u);
    EXPECT_TRUE((*settled)[0].starts_with("installation interrompue ")) << (*settled)[0];
    EXPECT_FALSE(test::has_install_record(p));
    const std::pair<std::string, std::string> live{tree_digest(p / "cognition"), tree_digest(p / "archive")};
    if (live != std::pair{bench.live_store, bench.live_archive})
      EXPECT_EQ(live, (std::pair{restored_store, restored_archive})) << (*settled)[0];
  }
}

// How a test pulls the stick out under a command: before it starts (the
// dead mount left in place), while the driver hangs on its first call, or
// at the stop its kill tool's mode names, and then, with `abort`, the
// command aborts as an engine does on a call that failed.
enum class PullAt { start, first_call, stop };
// `end`: a signal that ends the command once the stick is out (an engine
// that aborts on it, a mapped file's page it can no longer give).
Timed run_pulled(Stick& stick, const std::vector<std::string>& argv, PullAt at, const fs::path& scratch,
                 int end = 0, bool unmounted = false) {
  pid_t pid = -1;
  if (at == PullAt::start) {
    EXPECT_TRUE(stick.pull_out(false)) << stick.why();
    pid = test::start_program(argv, scratch);
  } else if (at == PullAt::first_call) {
    EXPECT_TRUE(stick.hang()) << stick.why();
    pid = test::start_program(argv, scratch);
    // Long enough for the command to wait on its first call.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(stick.pull_out(false)) << stick.why();
  } else {
    pid = test::start_program(argv, scratch);
    int status = 0;
    EXPECT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        << test::slurp(scratch / "stderr");
    EXPECT_TRUE(stick.pull_out(unmounted)) << stick.why();
    // An engine aborts on a call the gone medium failed: on a loaded
    // machine the ended driver's mount may answer a moment longer.
    struct statfs sf {};
    for (int i = 0; end != 0 && i < 250 && ::statfs(stick.at().c_str(), &sf) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (end != 0) ::kill(pid, end);
    ::kill(pid, SIGCONT);
  }
  return wait_within(pid, scratch, kEnds);
}

// The line after what the kill tool wrote of its stop.
std::string last_line(const std::string& err) {
  const std::size_t end = err.ends_with('\n') ? err.size() - 1 : err.size();
  const std::size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1);
}

// An apply or a verify on an exFAT stick pulled out before its first call
// or during it says the one line of a stick pulled out, not the error of
// the call that met it; plugged in again, the profile is as it was.
TEST(Media, ACommandWhoseStickIsPulledOutAtItsFirstCallsSaysSo) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  struct Case {
    const char* command;
    PullAt at;
    std::string known;
  };
  const Case cases[] = {
      {"apply", PullAt::start, "rien n'a été installé"},
      {"apply", PullAt::first_call, "rien n'a été installé"},
      {"verify", PullAt::start, "la vérification n'a pas pu aller à son terme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.at == PullAt::start ? " before it starts" : " at its first call"));
    const fs::path p = stick.at() / "profil";
    fs::remove_all(p);
    copy_profile(bench, p);
    const Timed ran = run_pulled(stick, bundle_argv(c.command, p, bench.bundle), c.at, scratch);
    ASSERT_TRUE(ran.ended) << c.command << " still running after " << kEnds.count() << " s";
    EXPECT_EQ(ran.ran.status, 1);
    EXPECT_EQ(ran.ran.err, "ÉCHEC — le support du profil " + p.string() + " a été retiré ou ne répond plus : " +
                               c.known + " ; rebranchez-le, puis lancez verify\n");
    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
    EXPECT_FALSE(test::has_install_record(p));
  }
}

// An apply whose stick is pulled out, its mount taken away at once as a
// desktop does, just before it makes its staging folder or its backup
// folder: it makes nothing on the computer's disk under the mount point,
// which would keep the stick from being mounted there again, and says the
// one line of a stick pulled out; plugged in again, the profile is as it
// was, and the next verify and apply run on it.
TEST(Media, AnApplyWhoseStickIsPulledOutMakesNothingWhereItsMountWas) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path p = stick.at() / "profil";
  auto kill_tool_argv = [&](const std::string& mode) {
    std::vector<std::string> argv = bundle_argv("apply", p, bench.bundle);
    argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
    argv.insert(argv.begin() + 1, mode);
    return argv;
  };
  // The apply's calls, numbered, for the one that makes its staging folder.
  copy_profile(bench, p);
  const Ran counted = test::run_program(kill_tool_argv("call:0"), scratch);
  ASSERT_EQ(counted.status, 0) << counted.err;
  const std::string staging_made = " : mkdir " + (p / "recovery-staging").string() + "/";
  const std::size_t at = counted.err.find(staging_made);
  ASSERT_NE(at, std::string::npos) << counted.err;
  const std::size_t line = counted.err.rfind("call ", at);
  ASSERT_NE(line, std::string::npos) << counted.err;
  const std::string staging_call = counted.err.substr(line + 5, at - line - 5);

  struct Case {
    const char* name;
    std::string mode;
    std::string known;  // {S}: the staging folder
  };
  const Case cases[] = {
      {"its staging folder", "stop-call:" + staging_call, "rien n'a été installé"},
      {"its backup folder", "install-stop-call:1",
       "rien n'a été installé ; la copie de travail {S} reste sur le support : le prochain apply la supprimera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(p);
    copy_profile(bench, p);
    const pid_t pid = test::start_program(kill_tool_argv(c.mode), scratch);
    int status = 0;
    ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
        << test::slurp(scratch / "stderr");
    ASSERT_TRUE(stick.pull_out(true)) << stick.why();
    ::kill(pid, SIGCONT);
    const Timed ran = wait_within(pid, scratch, kEnds);
    ASSERT_TRUE(ran.ended) << "apply still running after " << kEnds.count() << " s";
    EXPECT_EQ(names_in(stick.at()), std::vector<std::string>{}) << ran.ran.err;
    EXPECT_EQ(ran.ran.status, 1);

    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    // The staging copy made before the pull stays, as the line says.
    const std::vector<std::string> staged = names_in(p / "recovery-staging");
    ASSERT_EQ(staged.size(), c.known.find("{S}") == std::string::npos ? 0u : 1u);
    EXPECT_EQ(names_in(p / "recovery-backups"), std::vector<std::string>{});
    const std::string known =
        staged.empty() ? c.known : test::replace_all(c.known, "{S}", (p / "recovery-staging" / staged[0]).string());
    EXPECT_EQ(last_line(ran.ran.err), "ÉCHEC — le support du profil " + p.string() +
                                          " a été retiré ou ne répond plus : " + known +
                                          " ; rebranchez-le, puis lancez verify\n")
        << ran.ran.err;
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
    EXPECT_FALSE(test::has_install_record(p));
    const Ran verified = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(verified.status, 1);  // the previous profile holds none of the bundle
    EXPECT_TRUE(verified.err.starts_with("ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n"))
        << verified.err;
    const Ran applied = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(test::run_program(bundle_argv("verify", p, bench.bundle), scratch).status, 0);
  }
}

// An export from an exFAT stick pulled out, before it opens the 0.2 store
// or while it writes its output there or on the disk: the line says the
// stick went, that the 0.2 store was not changed, and what may be left of
// the output folder; plugged in again, the store is as it was and nothing
// else of the export is left than the folder the line names. An export
// that aborts on the stick gone ends with the same line.
TEST(Media, AnExportWhoseStickIsPulledOutSaysSoAndLeavesTheStoreUntouched) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path disk = scratch / "disque";
  fs::create_directories(disk);
  struct Case {
    const char* name;
    PullAt at;
    const char* stop;  // the kill tool's, at PullAt::stop
    bool on_stick;     // the output
    int end;           // the signal that then ends it, if any
    bool left;  // the line names the output's folder as perhaps left
  };
  const Case cases[] = {
      {"before it opens the store", PullAt::start, "", true, 0, false},
      {"before its files, onto the stick", PullAt::stop, "stop-at:memory read", true, 0, true},
      {"in its copy, onto the disk, then aborting", PullAt::stop, "stop-at:copy", false, SIGABRT, false},
      {"in its copy, onto the disk, then a mapped read of the store faulting", PullAt::stop, "stop-at:copy", false,
       SIGBUS, false},
  };
  const fs::path p = stick.at() / "profil";
  copy_profile(bench, p);
  copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");
  const std::string store = tree_digest(p / "quorin-vesk.vkv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = (c.on_stick ? stick.at() : disk) / "export";
    const std::vector<std::string> around = names_in(output.parent_path());
    std::vector<std::string> argv = export_argv(p, output);
    if (c.at == PullAt::stop) {
      argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
      argv.insert(argv.begin() + 1, c.stop);
    }
    const Timed ran = run_pulled(stick, argv, c.at, scratch, c.end);
    ASSERT_TRUE(ran.ended) << "export still running after " << kEnds.count() << " s";
    EXPECT_EQ(ran.ran.status, 1);
    const fs::path partial = output.string() + ".quorin-legacy-recovery.partiel";
    const std::string head = "ÉCHEC — le support du profil " + p.string() +
                             " a été retiré ou ne répond plus : l'ancien magasin n'a pas été modifié et aucun "
                             "export n'est gardé";
    EXPECT_EQ(last_line(ran.ran.err),
              head + (c.left ? ", mais le dossier " + partial.string() +
                                   " que cet export préparait est peut-être resté en partie sur le support ; "
                                   "rebranchez-le, supprimez ce dossier s'il y est, puis relancez export\n"
                             : " ; rebranchez-le, puis relancez export\n"));
    EXPECT_EQ(ran.ran.err.find("arrêt imprévu"), std::string::npos) << ran.ran.err;

    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    EXPECT_EQ(tree_digest(p / "quorin-vesk.vkv"), store);
    std::vector<std::string> left = names_in(output.parent_path());
    if (c.left) std::erase(left, partial.filename().string());
    EXPECT_EQ(left, around);
    fs::remove_all(partial);
    const Ran again = test::run_program(export_argv(p, output), scratch);
    expect_exported(again, output);
    fs::remove_all(output);
  }
}

// An export from an exFAT stick pulled out at each file-system call it
// makes, its output on the stick or on the disk, the dead mount left to it
// or taken away: it ends on the line of a stick pulled out, or, where it
// no longer needed the stick, exported whole; it makes nothing where the
// mount was; plugged in again, the 0.2 store is as it was and nothing of
// the export is left but the folder the line names.
TEST(Media, AnExportWhoseStickIsPulledOutAtAnyCallSaysSo) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path disk = scratch / "disque";
  fs::create_directories(disk);
  const fs::path p = stick.at() / "profil";
  copy_profile(bench, p);
  copy_tree(bench.base.legacy, p / "quorin-vesk.vkv");
  const std::string store = tree_digest(p / "quorin-vesk.vkv");
  const std::string head = "ÉCHEC — le support du profil " + p.string() +
                           " a été retiré ou ne répond plus : l'ancien magasin n'a pas été modifié et aucun "
                           "export n'est gardé";
  for (const bool on_stick : {true, false}) {
    const fs::path output = (on_stick ? stick.at() : disk) / "export";
    const std::string whole_line = "ÉCHEC — le support du profil " + p.string() +
                              " a été retiré ou ne répond plus : l'ancien magasin n'a pas été modifié et l'export "
                              "est écrit en entier dans " + output.string() +
                              ", dont le nom n'est peut-être pas resté sur le support ; rebranchez-le : si ce "
                              "dossier y est, l'export est gardé, sinon relancez export\n";
    // The calls of a whole export, to pull the stick at each.
    std::vector<std::string> counted = export_argv(p, output);
    counted[0] = QLR_INSTALL_KILL_TOOL_PATH;
    counted.insert(counted.begin() + 1, "call:0");
    const Ran whole = test::run_program(counted, scratch);
    ASSERT_EQ(whole.status, 0) << whole.err;
    fs::remove_all(output);
    int calls = 0;
    for (std::size_t at = 0; (at = whole.err.find("call ", at)) != std::string::npos; at += 5)
      if (at == 0 || whole.err[at - 1] == '\n') ++calls;
    ASSERT_GT(calls, 10) << whole.err;
    const std::vector<std::string> around = names_in(output.parent_path());
    for (int call = 1; call <= calls; ++call) {
      const bool unmounted = call % 2 == 1;
      SCOPED_TRACE(std::string(on_stick ? "onto the stick" : "onto the disk") + ", at call " +
                   std::to_string(call) + (unmounted ? ", its mount taken away" : ", its dead mount left"));
      std::vector<std::string> argv = export_argv(p, output);
      argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
      argv.insert(argv.begin() + 1, "stop-call:" + std::to_string(call));
      const pid_t pid = test::start_program(argv, scratch);
      int status = 0;
      ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
          << test::slurp(scratch / "stderr");
      ASSERT_TRUE(stick.pull_out(unmounted)) << stick.why();
      ::kill(pid, SIGCONT);
      const Timed ran = wait_within(pid, scratch, kEnds);
      ASSERT_TRUE(ran.ended) << "export still running after " << kEnds.count() << " s";
      const fs::path partial = output.string() + ".quorin-legacy-recovery.partiel";
      const std::string said = last_line(ran.ran.err);
      // The folder the run was writing: under its partial name, or once
      // renamed, under the output's own.
      fs::path named;
      for (const fs::path& folder : {partial, output})
        if (said.starts_with(head + ", mais le dossier " + folder.string() + " ")) named = folder;
      const bool left_named = !named.empty();
      // Pulled once the whole output had its name, which may not have
      // reached the stick.
      const bool said_whole = said == whole_line;
      if (ran.ran.status == 0) {
        EXPECT_FALSE(on_stick) << ran.ran.err;
      } else {
        EXPECT_EQ(ran.ran.status, 1);
        EXPECT_TRUE(said == head + " ; rebranchez-le, puis relancez export\n" || said_whole ||
                    (left_named && said.ends_with(" que cet export préparait est peut-être resté en partie sur le "
                                                  "support ; rebranchez-le, supprimez ce dossier s'il y est, "
                                                  "puis relancez export\n")))
            << ran.ran.err;
      }
      if (unmounted) EXPECT_TRUE(fs::is_empty(stick.at())) << "made where the mount was";
      ASSERT_TRUE(stick.plug_in_again()) << stick.why();
      EXPECT_EQ(tree_digest(p / "quorin-vesk.vkv"), store);
      // A whole output under its name is said as such, and only then.
      if (ran.ran.status == 1 && fs::exists(output)) EXPECT_TRUE(said_whole) << ran.ran.err;
      if (said_whole) {
        EXPECT_TRUE(whole_export(fs::exists(output) ? output : partial)) << names_in(output).size();
        named = fs::exists(output) ? output : partial;
      }
      std::vector<std::string> left = names_in(output.parent_path());
      if (left_named || said_whole) std::erase(left, named.filename().string());
      if (ran.ran.status == 0) {
        expect_exported(ran.ran, output);
        std::erase(left, output.filename().string());
      }
      EXPECT_EQ(left, around);
      fs::remove_all(partial);
      fs::remove_all(output);
    }
  }
}

// An apply or a verify whose engine aborts on a stick pulled out (the
// store's own assertion), or whose read of a mapped file faults there (the
// archive's shared memory), ends with the line of a stick pulled out, not
// as an unforeseen end; plugged in again, the next apply sweeps the copy
// the line names and the profile takes the bundle.
TEST(Media, ACommandThatAbortsOnAStickPulledOutSaysSo) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  struct Case {
    const char* command;
    const char* stop;
    int end;
    std::string known;  // {S}: the staging copy
  };
  const std::string copy_left =
      "rien n'a été installé ; la copie de travail {S} reste sur le support : le prochain apply la supprimera";
  const Case cases[] = {
      {"apply", "stop-at:copy", SIGABRT, copy_left},
      {"verify", "stop-at:lookup", SIGABRT, "la vérification n'a pas pu aller à son terme"},
      {"apply", "stop-at:copy", SIGBUS, copy_left},
      {"verify", "stop-at:lookup", SIGBUS, "la vérification n'a pas pu aller à son terme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.end == SIGBUS ? ", a mapped read faulting" : ", aborting"));
    const fs::path p = stick.at() / "profil";
    fs::remove_all(p);
    copy_profile(bench, p);
    std::vector<std::string> argv = bundle_argv(c.command, p, bench.bundle);
    argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
    argv.insert(argv.begin() + 1, c.stop);
    const Timed ran = run_pulled(stick, argv, PullAt::stop, scratch, c.end);
    ASSERT_TRUE(ran.ended) << c.command << " still running after " << kEnds.count() << " s";
    EXPECT_EQ(ran.ran.status, 1);
    const std::string stamp = stamp_in(ran.ran.err, p);
    const std::string known =
        test::replace_all(c.known, "{S}", (p / "recovery-staging" / stamp).string());
    EXPECT_EQ(last_line(ran.ran.err), "ÉCHEC — le support du profil " + p.string() +
                                          " a été retiré ou ne répond plus : " + known +
                                          " ; rebranchez-le, puis lancez verify\n");
    EXPECT_EQ(ran.ran.err.find("arrêt imprévu"), std::string::npos) << ran.ran.err;

    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    EXPECT_EQ(tree_digest(p / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(p / "archive"), bench.live_archive);
    if (std::string_view(c.command) != "apply") continue;
    EXPECT_FALSE(stamp.empty()) << ran.ran.err;
    const Ran again = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fs::is_empty(p / "recovery-staging"));
  }
}


// A first apply whose stick is pulled out, its mount taken away at once,
// just as it opens the store or the archive of its staging copy, into a
// profile the bundle is new to or into a new one (its cognition empty, no
// archive): nothing is made on the computer's disk where the mount was,
// the line is the one of a stick pulled out with the copy left on it, and
// plugged in again, the profile is as it was and the next apply goes
// through.
TEST(Media, AStagingCopyOpenedOnAStickPulledOutMakesNothingWhereItsMountWas) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  struct Case {
    const char* name;
    bool new_profile;
    bool at_archive;  // else as the store opens
  };
  const Case cases[] = {
      {"a new profile, as its store opens", true, false},
      {"a new profile, as its archive opens", true, true},
      {"a profile, as its store opens", false, false},
  };
  const fs::path p = stick.at() / "profil";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(p);
    if (c.new_profile)
      fs::create_directories(p / "cognition");
    else
      copy_profile(bench, p);
    const std::string store = tree_digest(p / "cognition");
    const std::string archive = tree_digest(p / "archive");
    StoreFactory stores = store_factory();
    bool pulled = false;
    auto pull = [&] {
      if (!pulled) pulled = stick.pull_out(true);
    };
    if (c.at_archive)
      stores.open_archive = [&, open = stores.open_archive](const fs::path& folder) {
        pull();
        return open(folder);
      };
    else
      stores.open_store = [&, open = stores.open_store](const fs::path& cognition) {
        pull();
        return open(cognition);
      };
    auto applied = apply_command({p.string(), bench.bundle.string(), std::nullopt}, stores);
    ASSERT_TRUE(pulled) << stick.why();
    ASSERT_FALSE(applied);
    EXPECT_EQ(names_in(stick.at()), std::vector<std::string>{}) << applied.error();
    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    const std::vector<std::string> staged = names_in(p / "recovery-staging");
    ASSERT_EQ(staged.size(), 1u) << applied.error();
    EXPECT_EQ(applied.error(), "le support du profil " + p.string() +
                                   " a été retiré ou ne répond plus : rien n'a été installé ; la copie de travail " +
                                   (p / "recovery-staging" / staged[0]).string() +
                                   " reste sur le support : le prochain apply la supprimera ; rebranchez-le, puis "
                                   "lancez verify");
    EXPECT_EQ(tree_digest(p / "cognition"), store);
    EXPECT_EQ(tree_digest(p / "archive"), archive);
    EXPECT_FALSE(test::has_install_record(p));
    const Ran again = test::run_program(bundle_argv("apply", p, bench.bundle), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(names_in(p / "recovery-staging"), std::vector<std::string>{});
  }
}


// An apply or a verify whose stick is pulled out, the dead mount left to
// it, just before each check of a file's presence the store engine makes
// (where the engine's library asserts on an error it does not foresee):
// the error stream holds the line of a stick pulled out and nothing else;
// plugged in again, the profile is as it was.
TEST(Media, AnEngineCheckOnAStickPulledOutLeavesTheOneLineAlone) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path p = stick.at() / "profil";
  struct Case {
    const char* command;
    bool new_profile;  // its cognition empty, no archive
    std::string known;  // {S}: the staging copy
  };
  const std::string copy_left =
      "rien n'a été installé ; la copie de travail {S} reste sur le support : le prochain apply la supprimera";
  const Case cases[] = {
      {"apply", true, copy_left},
      {"apply", false, copy_left},
      {"verify", false, "la vérification n'a pas pu aller à son terme"},
  };
  for (const Case& c : cases) {
    auto make = [&] {
      fs::remove_all(p);
      if (c.new_profile)
        fs::create_directories(p / "cognition");
      else
        copy_profile(bench, p);
    };
    auto argv_at = [&](int check) {
      std::vector<std::string> argv = bundle_argv(c.command, p, bench.bundle);
      argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
      argv.insert(argv.begin() + 1, "engine-stop-exists:" + std::to_string(check));
      return argv;
    };
    make();
    const std::string store = tree_digest(p / "cognition");
    const std::string archive = tree_digest(p / "archive");
    const Ran counted = test::run_program(argv_at(0), scratch);
    int checks = 0;
    for (std::size_t at = 0; (at = counted.err.find("engine call ", at)) != std::string::npos; at += 12) ++checks;
    ASSERT_GT(checks, 0) << counted.err;
    for (int check = 1; check <= checks; ++check) {
      SCOPED_TRACE(std::string(c.command) + (c.new_profile ? " into a new profile" : "") + ", at the engine's check " +
                   std::to_string(check));
      make();
      const pid_t pid = test::start_program(argv_at(check), scratch);
      int status = 0;
      ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
          << test::slurp(scratch / "stderr");
      ASSERT_TRUE(stick.pull_out(false)) << stick.why();
      ::kill(pid, SIGCONT);
      const Timed ran = wait_within(pid, scratch, kEnds);
      ASSERT_TRUE(ran.ended) << c.command << " still running after " << kEnds.count() << " s";
      EXPECT_EQ(ran.ran.status, 1);
      const std::string stamp = stamp_in(ran.ran.err, p);
      const std::string known = test::replace_all(c.known, "{S}", (p / "recovery-staging" / stamp).string());
      EXPECT_EQ(said_lines(ran.ran.err), std::vector<std::string>{"ÉCHEC — le support du profil " + p.string() +
                                                                  " a été retiré ou ne répond plus : " + known +
                                                                  " ; rebranchez-le, puis lancez verify"})
          << ran.ran.err;
      ASSERT_TRUE(stick.plug_in_again()) << stick.why();
      EXPECT_EQ(tree_digest(p / "cognition"), store);
      EXPECT_EQ(tree_digest(p / "archive"), archive);
      EXPECT_FALSE(test::has_install_record(p));
    }
  }
}

// On an exFAT stick, which has no exchange, an apply cut right after its
// restored cognition went live (killed, or the stick pulled) leaves no
// live archive; its run folders are moved off the stick, another bundle's
// apply completes, and the folders are put back. The next verify moves
// nothing of what that apply installed: one refusal, nothing moved, gives
// both ways, and each ends on a whole profile that verifies against its
// bundle, every folder kept.
TEST(Media, AnApplyCompletedOverAnInstallCutOnAnExfatStickIsNeverUndone) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path other = scratch / "court" / "legacy-memory.bundle.json";
  ASSERT_NO_FATAL_FAILURE(test::write_short_bundle(bench.bundle, other));
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const char* point = "after rename cognition staging -> live";
  struct Case {
    const char* name;
    bool pulled;
    bool keep_live;  // the way out taken: keep the live profile, else settle the cut installation
  };
  const Case cases[] = {
      {"killed, the live profile kept", false, true},
      {"killed, the cut installation settled", false, false},
      {"pulled, the live profile kept", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = stick.at() / "profil";
    fs::remove_all(p);
    copy_profile(bench, p);
    const fs::path off = scratch / ("hors-cle-" + std::to_string(n++));
    if (c.pulled) {
      const pid_t pid = test::start_program(faulted_apply({std::string("stop:") + point}, p, bench.bundle), scratch);
      int status = 0;
      ASSERT_TRUE(pid > 0 && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status))
          << test::slurp(scratch / "stderr");
      ASSERT_TRUE(stick.pull_out()) << stick.why();
      ::kill(pid, SIGCONT);
      const Timed cut = wait_within(pid, scratch, kEnds);
      ASSERT_TRUE(cut.ended);
      EXPECT_EQ(cut.ran.status, 1) << cut.ran.err;
      ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    } else {
      const Ran killed = test::run_program(faulted_apply({std::string("kill:") + point}, p, bench.bundle), scratch);
      ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    }
    ASSERT_FALSE(fs::exists(p / "archive"));
    ASSERT_EQ(test::backup_folders(p).size(), 1u);
    const std::string first = test::backup_folders(p)[0].filename().string();
    // A later apply runs over it only where no trace tells it began.
    test::as_previous_build_trace(p);
    // Off the stick and back, as a file manager copies them.
    auto carry = [](const fs::path& from, const fs::path& to) {
      copy_tree(from, to);
      fs::remove_all(from);
    };
    for (const char* area : {"recovery-backups", "recovery-staging"})
      carry(p / area / first, off / area / first);
    const Ran completed = test::run_program(bundle_argv("apply", p, other), scratch);
    ASSERT_EQ(completed.status, 0) << completed.err;
    EXPECT_EQ(completed.err, "");
    ASSERT_EQ(test::backup_folders(p).size(), 1u);
    const fs::path later = test::backup_folders(p)[0];
    const std::string applied_store = tree_digest(p / "cognition"), applied_archive = tree_digest(p / "archive");
    for (const char* area : {"recovery-backups", "recovery-staging"})
      carry(off / area / first, p / area / first);

    const fs::path backup = p / "recovery-backups" / first, staging = p / "recovery-staging" / first;
    const Ran refused = test::run_program(bundle_argv("verify", p, other), scratch);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "ÉCHEC — installation interrompue non résolue : l'apply de " + later.string() + ", terminé, a été lancé "
              "sur le profil que laissait l'installation interrompue de " + backup.string() + ", dont les dossiers "
              "étaient hors du profil ; " + later.string() + " contient ce profil, et le profil en place est celui "
              "que cet apply a installé par-dessus ; rien n'a été déplacé : pour que l'installation de " +
              backup.string() + " soit réglée, déplacez " + (p / "cognition").string() + " et " +
              (p / "archive").string() + " hors du profil, sans les supprimer, remettez " + later.string() +
              "/cognition à leur place dans " + p.string() + ", puis lancez verify ; ou bien, pour garder le profil "
              "en place, déplacez hors du profil, sans les supprimer, " + backup.string() + " et " + staging.string() +
              ", puis lancez verify ; le profil gardé ainsi peut manquer de notes et de leur contenu, qu'un apply du "
              "paquet remet là où le paquet les a\n");
    EXPECT_EQ(tree_digest(p / "cognition"), applied_store);
    EXPECT_EQ(tree_digest(p / "archive"), applied_archive);
    EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    EXPECT_EQ(tree_digest(backup / "archive"), bench.live_archive);

    const fs::path kept = off / "gardé";
    fs::create_directories(kept);
    if (c.keep_live) {
      for (const fs::path& folder : {backup, staging}) carry(folder, kept / folder.parent_path().filename());
    } else {
      for (const char* name : {"cognition", "archive"}) carry(p / name, kept / name);
      fs::rename(later / "cognition", p / "cognition");
    }
    const Ran settled = test::run_program(bundle_argv("verify", p, c.keep_live ? other : bench.bundle), scratch);
    EXPECT_EQ(settled.status, 0) << settled.err;
    EXPECT_EQ(settled.err, c.keep_live ? std::string()
                                       : "installation interrompue terminée : le profil restauré est en place ; le "
                                         "profil précédent est dans " + backup.string() + "\n");
    EXPECT_NE(settled.out.find("\"verified\": true"), std::string::npos) << settled.out;
    EXPECT_FALSE(test::has_install_record(p));
    if (c.keep_live) {
      EXPECT_EQ(tree_digest(p / "cognition"), applied_store);
      EXPECT_EQ(tree_digest(p / "archive"), applied_archive);
      EXPECT_EQ(tree_digest(kept / "recovery-backups" / "cognition"), bench.live_store);
    } else {
      EXPECT_EQ(tree_digest(kept / "cognition"), applied_store);
      EXPECT_EQ(tree_digest(kept / "archive"), applied_archive);
      EXPECT_EQ(tree_digest(backup / "cognition"), bench.live_store);
    }
  }
}

// An abandon whose stick is pulled out as it writes the trace: the command
// says only the stick's line, and the next verify says what the stick
// kept, in one line: the installation abandoned, the profile taken as it
// stands, where the trace was renamed into place before the pull; the
// refusal with its ways again where it was not. Said once: the verify
// after it says nothing.
TEST(Media, AnAbandonWhoseStickIsPulledOutIsSaidByTheNextCommand) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  struct Case {
    const char* command;
    const char* after;  // the kill tool's stop follows the call that ends so
    bool unmounted;
    bool held;  // the abandon reached the stick
  };
  const Case cases[] = {
      {"verify", "recovery-last-install.json.tmp", false, false},
      {"verify", " -> {P}/recovery-last-install.json", false, true},
      {"apply", " -> {P}/recovery-last-install.json", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " pulled after " + c.after);
    const fs::path p = stick.at() / "profil";
    const fs::path away = stick.at() / "ailleurs";
    fs::remove_all(p);
    fs::remove_all(away);
    copy_profile(bench, p);
    const Ran killed =
        test::run_program(faulted_apply({"kill:after rename cognition staging -> live"}, p, bench.bundle), scratch);
    ASSERT_EQ(killed.status, -SIGKILL) << killed.err;
    const std::string stamp = test::backup_folders(p).at(0).filename().string();
    for (const char* area : {"recovery-backups", "recovery-staging"}) {
      fs::create_directories(away / area);
      fs::rename(p / area / stamp, away / area / stamp);
    }
    const fs::path trace = p / "recovery-last-install.json";
    const std::string before = test::slurp(trace);
    const std::string live = tree_digest(p / "cognition") + tree_digest(p / "archive");
    std::vector<std::string> argv = bundle_argv(c.command, p, bench.bundle);
    argv.insert(argv.end(), {"--abandon-install", stamp});
    argv[0] = QLR_INSTALL_KILL_TOOL_PATH;
    argv.insert(argv.begin() + 1, "stop-after:" + test::replace_all(c.after, "{P}", p.string()));
    const Timed cut = run_pulled(stick, argv, PullAt::stop, scratch, 0, c.unmounted);
    ASSERT_TRUE(cut.ended) << c.command << " still running after " << kEnds.count() << " s";
    EXPECT_EQ(cut.ran.status, 1);
    const std::string known = std::string(c.command) == "apply" ? "rien n'a été installé"
                                                                : "la vérification n'a pas pu aller à son terme";
    EXPECT_EQ(said_lines(cut.ran.err),
              (std::vector<std::string>{"ÉCHEC — le support du profil " + p.string() +
                                            " a été retiré ou ne répond plus : " + known +
                                            " ; rebranchez-le, puis lancez verify"}))
        << cut.ran.err;
    ASSERT_TRUE(stick.plug_in_again()) << stick.why();
    EXPECT_EQ(tree_digest(p / "cognition") + tree_digest(p / "archive"), live);

    const std::string backup = (p / "recovery-backups" / stamp).string();
    const Ran next = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    if (!c.held) {
      EXPECT_EQ(test::slurp(trace), before);
      EXPECT_EQ(next.status, 1);
      EXPECT_TRUE(next.err.starts_with("ÉCHEC — installation inachevée : l'installation de " + backup +
                                       " a commencé et ne s'est pas terminée"))
          << next.err;
      EXPECT_NE(next.err.find("relancez la commande avec --abandon-install " + stamp + " : "), std::string::npos)
          << next.err;
      EXPECT_EQ(next.err.find('\n'), next.err.size() - 1) << next.err;
      continue;
    }
    ASSERT_NE(test::slurp(trace).find("\"abandoned\": [\n    \"" + stamp + "\""), std::string::npos)
        << test::slurp(trace);
    // The restored cognition is live: it holds the bundle.
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "installation abandonnée : l'installation de " + backup +
                            " a été abandonnée avec --abandon-install, comme demandé, mais la commande qui le demandait "
                            "n'a peut-être pas pu le dire (" + trace.string() + " le dit) ; elle est tenue pour "
                            "perdue ; le profil est pris tel qu'il est, et il peut y manquer des notes et leur "
                            "contenu, qu'un apply du paquet remet là où le paquet les a ; si ses dossiers reviennent "
                            "dans le profil, ils y seront gardés sans que rien du profil en place ne soit déplacé pour "
                            "elle\n");
    EXPECT_EQ(test::slurp(trace).find("abandon_unsaid"), std::string::npos) << test::slurp(trace);
    const Ran again = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(tree_digest(p / "cognition") + tree_digest(p / "archive"), live);
  }
}

// On an exFAT stick, an apply cut before its first move, its run folders
// taken off the stick: the next apply takes it as undone, its previous
// profile whole in place, and is cut once the live cognition went to its
// backup folder, none live. The first one's folders brought back, the
// next verify settles the later one, whose cut left no cognition live,
// and the first one's record settles nothing: its end is told.
TEST(Media, AnInstallTheTraceTellsUndoneSettlesNothingBesideALaterOneCutWithNoCognitionLive) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  Stick stick(Stick::Format::exfat, scratch, "cle-exfat");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT stick can be mounted here: " << stick.why();
  const fs::path p = stick.at() / "profil";
  const fs::path off = scratch / "hors-cle-defaite";
  fs::remove_all(p);
  copy_profile(bench, p);
  const Ran first_cut = test::run_program(faulted_apply({"kill:install begun"}, p, bench.bundle), scratch);
  ASSERT_EQ(first_cut.status, -SIGKILL) << first_cut.err;
  ASSERT_EQ(test::backup_folders(p).size(), 1u);
  const std::string first = test::backup_folders(p)[0].filename().string();
  for (const char* area : {"recovery-backups", "recovery-staging"}) {
    copy_tree(p / area / first, off / area / first);
    fs::remove_all(p / area / first);
  }
  const Ran second_cut =
      test::run_program(faulted_apply({"kill:after rename cognition live -> saved"}, p, bench.bundle), scratch);
  ASSERT_EQ(second_cut.status, -SIGKILL) << second_cut.err;
  ASSERT_FALSE(fs::exists(p / "cognition"));
  ASSERT_EQ(test::backup_folders(p).size(), 1u);
  const fs::path later = test::backup_folders(p)[0];
  for (const char* area : {"recovery-backups", "recovery-staging"}) {
    copy_tree(off / area / first, p / area / first);
    fs::remove_all(off / area / first);
  }
  const fs::path backup = p / "recovery-backups" / first, staging = p / "recovery-staging" / first;
  const Ran settled = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(settled.err,
            "installation interrompue terminée : le profil restauré est en place ; le profil précédent est dans " +
                later.string() + "\n" +
                "installation déjà terminée revenue : les dossiers de l'installation de " + backup.string() +
                " sont de nouveau dans le profil, mais elle avait été annulée, son profil précédent remis en place (" +
                (p / "recovery-last-install.json").string() +
                " le dit) ; rien du profil en place n'est déplacé pour elle ; son enregistrement est retiré, et " +
                staging.string() + " est mis de côté dans " + backup.string() + "-staging\n");
  EXPECT_NE(settled.out.find("\"verified\": true"), std::string::npos) << settled.out;
  EXPECT_FALSE(test::has_install_record(p));
  EXPECT_EQ(tree_digest(later / "cognition"), bench.live_store);
  EXPECT_EQ(tree_digest(later / "archive"), bench.live_archive);
  const Ran again = test::run_program(bundle_argv("verify", p, bench.bundle), scratch);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

}  // namespace media
}  // namespace
}  // namespace qlr::app
