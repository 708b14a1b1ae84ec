// The three commands end to end on real files: a 0.2 store written through
// the engine on VeldrinKV, exported through the real client, applied into a
// real RocksDB store and SQLite archive, verified; a second apply; the
// refusals; damaged copies of the 0.2 store.
#include <fcntl.h>
#include <spawn.h>
#include <rocksdb/db.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/common/json_file.h"
#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/last_install.h"
#include "app/recovery_commands.h"
#include "e2e_fixture.h"
#include "kv/kv_test_util.h"
#include "model/node.h"
#include "platform/os_error.h"
#include "platform/sync_seam.h"
#include "ports/node_store.h"
#include "support/legacy_builders.h"

namespace qlr::app {
namespace {

namespace fs = std::filesystem;
using test::atom;
using test::E2eProfile;
using test::relation;
using test::slurp;
using test::tree_digest;

// Keys of every column family of a RocksDB folder opened read-only by
// RocksDB itself; an error text when it does not open.
std::string count_rocksdb_keys(const fs::path& path, std::uint64_t& keys) {
  std::vector<std::string> families;
  rocksdb::Status st = rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), path.string(), &families);
  if (!st.ok()) return st.ToString();
  std::vector<rocksdb::ColumnFamilyDescriptor> descriptors;
  for (const std::string& f : families) descriptors.emplace_back(f, rocksdb::ColumnFamilyOptions());
  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::DB* db = nullptr;
  st = rocksdb::DB::OpenForReadOnly(rocksdb::DBOptions(), path.string(), descriptors, &handles, &db);
  if (!st.ok()) return st.ToString();
  keys = 0;
  for (rocksdb::ColumnFamilyHandle* h : handles) {
    std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions(), h));
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++keys;
  }
  for (rocksdb::ColumnFamilyHandle* h : handles) db->DestroyColumnFamilyHandle(h);
  delete db;
  return "";
}

// One integer read by SQLite from a file it opens read-only.
std::int64_t sqlite_int(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::int64_t out = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::vector<std::string> skipped_of(const ImportReport& r) {
  std::vector<std::string> out;
  for (const Skipped& s : r.skipped) out.push_back(std::string(s.kind) + " " + s.legacy_id + " : " + s.reason);
  return out;
}

// The failure text of a command, or none when it succeeded.
template <class T>
std::optional<std::string> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

fs::path last_segment(const fs::path& store) {
  fs::path last;
  for (const auto& e : fs::directory_iterator(store / "clog"))
    if (e.path().extension() == ".clog" && (last.empty() || e.path() > last)) last = e.path();
  return last;
}

TEST(EndToEnd, ExportApplyVerifyAndASecondApply) {
  E2eProfile p;
  p.build_legacy_store();
  p.make_v3_profile();
  const std::string legacy_before = tree_digest(p.legacy);
  const std::string live_before = tree_digest(p.profile / "cognition");

  auto exported = export_command(p.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(tree_digest(p.legacy), legacy_before);  // only the copy was opened
  EXPECT_EQ(exported->workspaces, 2u);
  EXPECT_EQ(exported->subjects, 4u);
  EXPECT_EQ(exported->atoms, 6u);
  EXPECT_EQ(exported->relations, 3u);
  EXPECT_EQ(exported->directly_restorable_atoms, 4u);
  EXPECT_EQ(exported->requires_reprocessing, 1u);
  EXPECT_EQ(exported->preserved_without_direct_mapping, 1u);
  EXPECT_FALSE(exported->source_repair);
  EXPECT_EQ(slurp(p.output / "export-receipt.json").find("source_repair"), std::string::npos);

  // Rows come in record-id order, texts and times as the 0.2 store held them.
  auto bundle = read_bundle(p.bundle());
  ASSERT_TRUE(bundle) << bundle.error();
  ASSERT_EQ(bundle->atoms.size(), 6u);
  EXPECT_EQ(bundle->atoms[0].id, "a-cafe");
  EXPECT_EQ(bundle->atoms[0].title, "Café  noir,\tsans sucre");
  EXPECT_EQ(bundle->workspaces[1].name, "Maison — été");
  EXPECT_EQ(bundle->subjects[0].tags, (std::vector<std::string>{"chantier", "rivière"}));
  EXPECT_EQ(bundle->subjects[3].tags, std::vector<std::string>{});  // absent in the store
  ASSERT_TRUE(bundle->workspaces[0].updated_at);
  EXPECT_EQ(*bundle->workspaces[0].updated_at, *platform::parse_rfc3339("2025-01-20T17:40:12.5Z"));
  EXPECT_GT(bundle->atoms[4].content.size(), 8192u);

  auto applied = apply_command(p.bundle_args(exported->bundle_sha256), store_factory());
  ASSERT_TRUE(applied) << applied.error();
  const ImportReport& r = applied->report;
  EXPECT_EQ(r.workspaces_created, 3u);  // with the fallback workspace
  EXPECT_EQ(r.subjects_created, 5u);    // with the orphan subject
  EXPECT_EQ(r.knowledge_created, 4u);
  EXPECT_EQ(r.relations_created_or_existing, 3u);
  EXPECT_EQ(r.requires_reprocessing, 1u);
  const std::vector<std::string> skipped = {
      "subject_relation s-jardin : sujet parent de lui-même : s-jardin",
      "memory_atom a-vide : contenu vide dans la source 0.2",
      "memory_edge e-note : une extrémité n'a pas été restaurée",
  };
  EXPECT_EQ(skipped_of(r), skipped);

  // The backup holds the profile as it was; the live one is the restored copy.
  const fs::path backup(applied->backup);
  EXPECT_EQ(tree_digest(backup / "cognition"), live_before);
  EXPECT_TRUE(fs::exists(backup / "archive" / "archive.sqlite3"));
  EXPECT_TRUE(fs::exists(backup / "apply-receipt.json"));
  EXPECT_TRUE(fs::is_empty(p.profile / "recovery-staging"));

  // What was written is a RocksDB database and a SQLite archive that their
  // own libraries read, with the large atom's content as a blob.
  std::uint64_t keys = 0;
  EXPECT_EQ(count_rocksdb_keys(p.profile / "cognition", keys), "");
  EXPECT_GT(keys, 0u);
  const fs::path archive_file = p.profile / "archive" / "archive.sqlite3";
  EXPECT_EQ(sqlite_int(archive_file, "PRAGMA application_id"), 0x514E5241);
  EXPECT_EQ(sqlite_int(archive_file, "SELECT count(*) FROM blob"), 1);

  {
    auto store = store_factory().open_store(p.profile / "cognition");
    ASSERT_TRUE(store) << store.error().to_string();
    auto key = legacy_logical_key("memory", "a-releve");
    ASSERT_TRUE(key);
    auto node = (*store)->nodes().by_logical_key(*key);
    ASSERT_TRUE(node) << node.error().to_string();
    ASSERT_TRUE(node->has_value());
    EXPECT_TRUE((*node)->state.content.blob);
    auto cafe = (*store)->nodes().by_logical_key(*legacy_logical_key("memory", "a-cafe"));
    ASSERT_TRUE(cafe && cafe->has_value());
    EXPECT_EQ((*cafe)->state.title, "Café noir, sans sucre");
    ASSERT_TRUE((*store)->close());
  }

  auto verified = verify_command(p.bundle_args(), store_factory());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(verified->verified);
  EXPECT_EQ(verified->workspaces_found, 2u);
  EXPECT_EQ(verified->subjects_found, 4u);
  EXPECT_EQ(verified->knowledge_expected, 4u);
  EXPECT_EQ(verified->knowledge_found, 4u);
  EXPECT_EQ(verified->requires_reprocessing, 1u);

  // The same bundle again: everything is found, nothing is made twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto again = apply_command(p.bundle_args(), store_factory());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->report.workspaces_created, 0u);
  EXPECT_EQ(again->report.workspaces_existing, 3u);
  EXPECT_EQ(again->report.subjects_existing, 5u);
  EXPECT_EQ(again->report.knowledge_existing, 4u);
  EXPECT_EQ(again->report.relations_created_or_existing, 3u);
  EXPECT_EQ(skipped_of(again->report), skipped);
  EXPECT_EQ(sqlite_int(archive_file, "SELECT count(*) FROM blob"), 1);
  auto reverified = verify_command(p.bundle_args(), store_factory());
  ASSERT_TRUE(reverified) << reverified.error();
  EXPECT_TRUE(reverified->verified);
}

// At the flush of the receipt file: either moves its folder away, so that
// the flush of the folder that follows fails, or fails the flush itself
// (an O_PATH descriptor in place of the file's: EBADF).
struct ReceiptFlushFault final : platform::sync_seam::Observer {
  bool move_folder = false;
  fs::path backup;
  int path_fd = ::open("/", O_PATH | O_CLOEXEC);
  ~ReceiptFlushFault() { ::close(path_fd); }
  bool on_sync(int fd) override {
    std::error_code ec;
    const fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (backup.empty() && !ec && file.filename() == "apply-receipt.json") {
      backup = file.parent_path();
      if (move_folder)
        fs::rename(backup, backup.string() + "-ailleurs");
      else
        ::dup3(path_fd, fd, O_CLOEXEC);
    }
    return false;
  }
  void on_rename(const char*, const char*, bool) override {}
};

// Once the restored copy is installed, a failure to make the receipt
// durable still fails the command, saying that the profile is installed.
TEST(EndToEnd, ApplyFailingAfterTheInstallSaysTheProfileIsInstalled) {
  E2eProfile p;
  p.build_legacy_store();
  p.make_v3_profile();
  auto exported = export_command(p.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();

  struct Case {
    const char* name;
    bool move_folder;
    std::string (*cause)(const std::string& backup);
  };
  const std::vector<Case> cases = {
      {"receipt folder flush",
       true,
       [](const std::string& b) { return "synchronisation de " + b + " : " + platform::system_error_text(ENOENT); }},
      {"receipt file flush",
       false,
       [](const std::string& b) {
         return "synchronisation de " + b + "/apply-receipt.json : " + platform::system_error_text(EBADF);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ReceiptFlushFault fault;
    fault.move_folder = c.move_folder;
    platform::sync_seam::set_observer(&fault);
    auto applied = apply_command(p.bundle_args(), store_factory());
    platform::sync_seam::set_observer(nullptr);
    ASSERT_FALSE(fault.backup.empty());
    ASSERT_FALSE(applied);
    const std::string backup = display_path(fault.backup);
    EXPECT_EQ(applied.error(), "le profil restauré est installé et le profil précédent est dans " + backup +
                                   ", mais le reçu n'est pas durable : " + c.cause(backup));
    auto verified = verify_command(p.bundle_args(), store_factory());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->verified);
  }
}

// A directory put at the trace's temporary name once the installation
// began: its end cannot be written after the moves.
fs::path g_odd_trace_at;
void put_odd_trace(std::string_view point) {
  if (point == "install begun") fs::create_directory(g_odd_trace_at);
}

// The installation's end not written into the trace after its moves: the
// line says the profile is installed and that its record stays, never
// that nothing moved; moved away, the next verify ends the installation.
TEST(EndToEnd, AnInstallationWhoseEndCannotBeTracedSaysItsRecordStays) {
  E2eProfile p;
  p.build_legacy_store();
  p.make_v3_profile();
  auto exported = export_command(p.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();
  g_odd_trace_at = p.profile / "recovery-last-install.json.tmp";
  install_seam::set_hook(put_odd_trace);
  auto applied = apply_command(p.bundle_args(), store_factory());
  install_seam::set_hook(nullptr);
  ASSERT_FALSE(applied);
  const fs::path backups = p.profile / "recovery-backups";
  ASSERT_TRUE(fs::is_directory(backups));
  const fs::path backup = fs::directory_iterator(backups)->path();
  const std::string odd = g_odd_trace_at.string();
  EXPECT_EQ(applied.error(), "le profil restauré est installé et le profil précédent est dans " + backup.string() +
                                 ", mais la trace de l'installation n'a pas été écrite : trace d'installation "
                                 "refusée : " + odd + " est un dossier, pas un fichier ordinaire ; son enregistrement "
                                 "reste, et le prochain verify terminera l'installation une fois " + odd +
                                 " déplacé hors du profil ; l'outil recrée ce fichier");
  EXPECT_TRUE(fs::exists(backup / "install-intent.json"));
  fs::remove(g_odd_trace_at);
  auto verified = verify_command(p.bundle_args(), store_factory());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_TRUE(verified->verified);
  EXPECT_FALSE(fs::exists(backup / "install-intent.json"));
  EXPECT_EQ(last_install(p.profile), backup.filename().string());
}

// At the rename that gives the output its name: loses some of what the
// folder holds, as a faulty file system driver does.
struct LossyRename final : platform::sync_seam::Observer {
  void (*lose)(const fs::path& folder) = nullptr;
  fs::path output;
  bool met = false;
  bool on_sync(int) override { return false; }
  void on_rename(const char* from, const char* to, bool) override {
    if (fs::path(to) != output) return;
    met = true;
    lose(from);
  }
};

// An output that the file system spoiled when it renamed its folder fails
// the export, and nothing of it is left: the same export then succeeds.
TEST(EndToEnd, AnOutputSpoiledByItsRenameFailsTheExport) {
  E2eProfile p;
  p.build_legacy_store();
  struct Case {
    const char* name;
    void (*lose)(const fs::path& folder);
  };
  const Case cases[] = {
      {"all it holds",
       [](const fs::path& f) {
         for (const auto& e : fs::directory_iterator(f)) fs::remove_all(e.path());
       }},
      {"the files of the copy",
       [](const fs::path& f) {
         for (const auto& e : fs::recursive_directory_iterator(f / "legacy-source-copy.vkv"))
           if (e.is_regular_file()) fs::remove(e.path());
       }},
      {"the end of the bundle", [](const fs::path& f) { fs::resize_file(f / "legacy-memory.bundle.json", 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LossyRename fault;
    fault.lose = c.lose;
    fault.output = p.output;
    platform::sync_seam::set_observer(&fault);
    auto exported = export_command(p.export_args(), engine_connector());
    platform::sync_seam::set_observer(nullptr);
    EXPECT_TRUE(fault.met);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(),
              "le système de fichiers a perdu le contenu du dossier d'export en le renommant : " +
                  p.output.string() +
                  ". Aucun export n'est gardé et l'ancien magasin est intact ; exportez vers un autre support, "
                  "puis copiez le dossier d'export à l'endroit voulu.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.output)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.output.string() + ".quorin-legacy-recovery.partiel")));
  }
  auto again = export_command(p.export_args(), engine_connector());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->bundle_sha256, platform::sha256_hex(slurp(p.bundle())));
}

// The real tool with its standard output on `sink`: "/dev/full", or a pipe
// whose reader is gone before the tool starts.
test::Ran run_printing_to(const char* sink, const std::vector<std::string>& argv, const fs::path& scratch) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  if (std::string_view(sink) == "/dev/full") {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  } else {
    EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    ::close(pipe_ends[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, (scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  return test::wait_program(pid, scratch);
}

// A receipt that cannot reach the standard output fails the command with
// one line: after apply's install the line says the copy is installed and
// where its receipt is; an export takes its output folder away, so the
// same destination can be given again.
TEST(EndToEnd, AReceiptThatCannotBePrinted) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  const fs::path output = bench.base.dir / "sortie" / "export";
  const std::vector<std::string> export_argv = {QLR_TOOL_PATH, "export", "--profile", bench.base.profile.string(),
                                                "--output", output.string()};
  struct Sink {
    const char* path;
    int error;
  };
  for (const Sink& sink : {Sink{"/dev/full", ENOSPC}, Sink{"pipe", EPIPE}}) {
    SCOPED_TRACE(sink.path);
    const std::string cause = "écriture sur la sortie standard : " + platform::system_error_text(sink.error);
    const fs::path p = bench.fresh_profile();
    const std::vector<std::string> apply_argv = {QLR_TOOL_PATH, "apply", "--profile", p.string(), "--bundle",
                                                 bench.bundle.string()};
    test::Ran applied = run_printing_to(sink.path, apply_argv, scratch);
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    const std::string b = backups[0].string();
    EXPECT_EQ(applied.status, 1);
    EXPECT_EQ(applied.err, "ÉCHEC — le profil restauré est installé et le profil précédent est dans " + b +
                               ", mais le reçu n'a pas pu être affiché (il est dans " + b +
                               "/apply-receipt.json) : " + cause + "\n");
    EXPECT_TRUE(json::parse(slurp(backups[0] / "apply-receipt.json")));
    EXPECT_EQ(tree_digest(backups[0] / "cognition"), bench.live_store);
    auto verified = verify_command({p.string(), bench.bundle.string(), std::nullopt}, store_factory());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->verified);

    test::Ran checked = run_printing_to(sink.path, {QLR_TOOL_PATH, "verify", "--profile", p.string(), "--bundle",
                                                    bench.bundle.string()}, scratch);
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.err, "ÉCHEC — " + cause + "\n");

    test::Ran exported = run_printing_to(sink.path, export_argv, scratch);
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.err, "ÉCHEC — " + cause + "\n");
    EXPECT_FALSE(fs::exists(output.parent_path()));
  }
  test::Ran exported = test::run_program(export_argv, scratch);
  EXPECT_EQ(exported.status, 0) << exported.err;
}

// Whether `text` holds a trace line's head: the time stamp's end, a level.
bool holds_trace_text(const std::string& text) {
  for (const char* level : {"Z TRACE ", "Z DEBUG ", "Z INFO ", "Z WARN ", "Z ERROR "})
    if (text.find(level) != std::string::npos) return true;
  return false;
}

// Started with standard streams closed, traces on: what the tool opens
// (the profile's lock file, the stores' files) takes none of their
// numbers, so neither the receipt nor a trace goes into a file of the
// profile; a receipt with nowhere to go is not a failure.
TEST(EndToEnd, ApplyStartedWithClosedStandardStreams) {
  test::ExportedProfile bench;
  ASSERT_NO_FATAL_FAILURE(bench.build());
  const fs::path scratch = bench.base.dir.path();
  struct Case {
    const char* name;
    std::vector<int> closed;
  };
  const Case cases[] = {{"stdin", {0}}, {"stdout", {1}}, {"stderr", {2}}, {"all three", {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = bench.fresh_profile();
    const std::vector<std::string> argv = {"/usr/bin/env", "QUORIN_LOG=debug", QLR_TOOL_PATH, "apply", "--profile",
                                           p.string(), "--bundle", bench.bundle.string()};
    const std::vector<int> closed = c.closed;
    const test::Ran ran = test::run_prepared(argv, scratch, [&closed] {
      for (int fd : closed) ::close(fd);
      return true;
    });
    EXPECT_EQ(ran.status, 0) << ran.err;
    const bool out_open = std::find(closed.begin(), closed.end(), 1) == closed.end();
    const bool err_open = std::find(closed.begin(), closed.end(), 2) == closed.end();
    if (out_open) {
      EXPECT_TRUE(json::parse(ran.out)) << ran.out;
    }
    if (err_open) {
      EXPECT_TRUE(holds_trace_text(ran.err)) << ran.err;
    }
    EXPECT_EQ(fs::file_size(p / "recovery.lock"), 0u);
    const std::vector<fs::path> backups = test::backup_folders(p);
    ASSERT_EQ(backups.size(), 1u);
    for (const auto& e : fs::recursive_directory_iterator(p)) {
      if (!e.is_regular_file() || e.path() == backups[0] / "apply-receipt.json") continue;
      const std::string bytes = slurp(e.path());
      EXPECT_EQ(bytes.find("\"bundle_sha256\""), std::string::npos) << e.path();
      EXPECT_FALSE(holds_trace_text(bytes)) << e.path();
    }
    auto verified = verify_command({p.string(), bench.bundle.string(), std::nullopt}, store_factory());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->verified);
  }
}

// A bundle path that is not UTF-8 is given in the receipts in its display
// form; neither command fails over it once its work is done.
TEST(EndToEnd, ABundlePathThatIsNotUtf8) {
  E2eProfile p;
  p.build_legacy_store();
  p.make_v3_profile();
  auto exported = export_command(p.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();
  const fs::path bundle = p.dir / "bundle-\xe9t\xe9.json";
  fs::copy_file(p.bundle(), bundle);
  const std::string shown = (p.dir / "bundle-\xEF\xBF\xBDt\xEF\xBF\xBD.json").string();

  auto run = [&](const char* command) {
    return test::run_program({QLR_TOOL_PATH, command, "--profile", p.profile.string(), "--bundle", bundle.string()},
                             p.dir.path());
  };
  test::Ran applied = run("apply");
  ASSERT_EQ(applied.status, 0) << applied.err;
  auto receipt = json::parse(applied.out);
  ASSERT_TRUE(receipt) << applied.out;
  EXPECT_EQ(receipt->find("bundle")->as_string(), shown);
  const fs::path backup = receipt->find("backup")->as_string();
  EXPECT_EQ(slurp(backup / "apply-receipt.json") + "\n", applied.out);

  test::Ran verified = run("verify");
  ASSERT_EQ(verified.status, 0) << verified.err;
  auto checked = json::parse(verified.out);
  ASSERT_TRUE(checked) << verified.out;
  EXPECT_EQ(checked->find("bundle")->as_string(), shown);
  EXPECT_TRUE(checked->find("verified")->as_bool());
}

// Holds an open-file-description lock on `store`/LOCK, as a running Quorin would.
struct HeldLock {
  int fd = -1;
  explicit HeldLock(const fs::path& store) {
    fd = ::open((store / "LOCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock lk{};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lk), 0);
  }
  ~HeldLock() { ::close(fd); }
};

TEST(EndToEnd, Refusals) {
  E2eProfile p;
  p.build_legacy_store();
  p.make_v3_profile();
  auto exported = export_command(p.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();
  // Verify before any apply: the program prints the receipt, then fails.
  // It opens the live store, which may write there.
  test::Ran ran = test::run_program({QLR_TOOL_PATH, "verify", "--profile", p.profile.string(), "--bundle",
                                     p.bundle().string()},
                                    p.dir.path());
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_EQ(ran.err, "ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
  EXPECT_NE(ran.out.find("\"verified\": false"), std::string::npos) << ran.out;

  const std::string live = tree_digest(p.profile / "cognition");
  const std::string cognition = (p.profile / "cognition").string();

  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> run;
    std::string error;  // the text, or its start when it ends with "…"
  };
  auto apply = [](BundleArgs a) { return [a] { return error_of(apply_command(a, store_factory())); }; };
  auto verify = [](BundleArgs a) { return [a] { return error_of(verify_command(a, store_factory())); }; };
  ExportArgs again = p.export_args();
  ExportArgs no_store = p.export_args();
  no_store.legacy_store = (p.dir / "nulle-part.vkv").string();
  no_store.output = (p.dir / "o-absent").string();
  BundleArgs bad_sha = p.bundle_args(std::string(64, '0'));
  BundleArgs not_json = p.bundle_args();
  not_json.bundle = (p.output / "INVENTAIRE.md").string();
  // A workspace id with a blank at its end: its provenance cannot carry it.
  BundleArgs blank_id = p.bundle_args();
  blank_id.bundle = (p.dir / "blank-id.json").string();
  {
    auto b = read_bundle(p.bundle());
    ASSERT_TRUE(b) << b.error();
    b->workspaces[0].id += " ";
    ASSERT_TRUE(write_json_pretty(blank_id.bundle, to_json(*b)));
  }

  const std::vector<Case> cases = {
      {"export twice", [&] { return error_of(export_command(again, engine_connector())); },
       "la destination existe déjà : " + p.output.string()},
      {"no 0.2 store", [&] { return error_of(export_command(no_store, engine_connector())); },
       "ancien magasin introuvable : " + *no_store.legacy_store + ". Aucun rescan ne peut le recréer."},
      {"digest", apply(bad_sha),
       "empreinte du bundle différente : " + exported->bundle_sha256 + " (attendu " + std::string(64, '0') + ")"},
      {"not a bundle", apply(not_json), "décodage de " + not_json.bundle + " : …"},
      {"verify digest", verify(bad_sha), "empreinte du bundle différente : …"},
      {"workspace id ending in a blank", apply(blank_id),
       "import refusé dans la copie ; le profil actif est intact : espace w-atelier  refusé : "
       "provenance.source_id doit être non vide, sans espace aux extrémités"},
  };
  auto check = [](const Case& c) {
    std::optional<std::string> error = c.run();
    ASSERT_TRUE(error) << c.name;
    if (c.error.ends_with("…"))
      EXPECT_EQ(error->rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << c.name << ": " << *error;
    else
      EXPECT_EQ(*error, c.error) << c.name;
  };
  for (const Case& c : cases) check(c);
  // Every refusal above leaves the live store as it was.
  EXPECT_EQ(tree_digest(p.profile / "cognition"), live);

  {
    // A running Quorin holds the store: apply and export refuse to start.
    HeldLock held(p.profile / "cognition");
    check({"apply locked", apply(p.bundle_args()), "le profil est utilisé (" + cognition + ") : fermez Quorin avant la récupération (…"});
    ExportArgs locked = p.export_args();
    locked.output = (p.dir / "o-locked").string();
    check({"export locked", [&] { return error_of(export_command(locked, engine_connector())); },
           "le profil est utilisé (" + cognition + ") : …"});
    EXPECT_FALSE(fs::exists(p.dir / "o-locked"));
  }

  fs::rename(p.profile / "cognition", p.dir / "aside");
  check({"apply without V3 store", apply(p.bundle_args()),
         "magasin V3 introuvable : " + cognition + ". Lancez une fois Quorin 0.3 puis fermez-le."});
  check({"verify without V3 store", verify(p.bundle_args()), "magasin V3 introuvable : " + cognition});
  fs::rename(p.dir / "aside", p.profile / "cognition");

  EXPECT_EQ(tree_digest(p.profile / "cognition"), live);
  EXPECT_FALSE(fs::exists(p.profile / "recovery-backups"));
}

// The names of a folder's entries, sorted.
std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A live store that lost its CURRENT file (and its log with it) is one the
// store library can still repair: neither command opens it, which would
// make a new database there and later delete the old one's files as
// leftovers; both stop, naming the folder, and leave it as it was. So does
// one whose CURRENT names a MANIFEST it lost, which no store opens on. An
// empty `cognition`, as a profile never used has, is not made a database
// by verify and still applies.
TEST(EndToEnd, ADamagedStoreIsLeftAsItWas) {
  E2eProfile base;
  base.build_legacy_store();
  fs::create_directories(base.profile / "cognition");
  auto exported = export_command(base.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();
  auto run = [&](const char* command, const fs::path& profile) {
    return test::run_program({QLR_TOOL_PATH, command, "--profile", profile.string(), "--bundle",
                              base.bundle().string()},
                             base.dir.path());
  };

  test::Ran verified = run("verify", base.profile);
  EXPECT_EQ(verified.status, 1);
  EXPECT_EQ(verified.err, "ÉCHEC — le profil restauré ne contient pas tous les objets attendus\n");
  EXPECT_NE(verified.out.find("\"knowledge_found\": 0"), std::string::npos) << verified.out;
  EXPECT_EQ(entry_names(base.profile / "cognition"), std::vector<std::string>{"LOCK"});
  test::Ran applied = run("apply", base.profile);
  ASSERT_EQ(applied.status, 0) << applied.err;
  verified = run("verify", base.profile);
  ASSERT_EQ(verified.status, 0) << verified.err;

  const std::string no_current = " contient des fichiers mais aucune base (CURRENT absent). Réparez-le ou remettez "
                                 "une sauvegarde à sa place, puis relancez.\n";
  struct Case {
    const char* name;
    std::vector<std::string> extensions;  // of the files removed; "" for CURRENT
    std::string said;                     // after the cognition's path
    bool manifest = false;                // the MANIFEST that CURRENT names removed instead
  };
  const std::vector<Case> cases = {
      {"no CURRENT", {""}, no_current},
      {"no CURRENT nor log", {"", ".log"}, no_current},
      {"the MANIFEST CURRENT names gone", {}, " : son fichier CURRENT nomme <MANIFEST>, qui n'y est pas. Réparez-le ou "
                                              "remettez une sauvegarde à sa place, puis relancez.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path profile = base.dir / c.name / "profil";
    test::copy_tree(base.profile, profile);
    const fs::path cognition = profile / "cognition";
    std::vector<fs::path> removed;
    std::string said = c.said;
    if (c.manifest) {
      const std::string named = test::slurp(cognition / "CURRENT");
      ASSERT_TRUE(named.starts_with("MANIFEST-") && named.ends_with("\n")) << named;
      const std::string manifest = named.substr(0, named.size() - 1);
      said.replace(said.find("<MANIFEST>"), std::string("<MANIFEST>").size(), manifest);
      removed.push_back(cognition / manifest);
    }
    for (const auto& e : fs::directory_iterator(cognition)) {
      if (c.manifest) break;
      const std::string ext = e.path().filename() == "CURRENT" ? "" : e.path().extension().string();
      if (e.path().filename() == "CURRENT" || (!ext.empty() && std::count(c.extensions.begin(), c.extensions.end(), ext)))
        removed.push_back(e.path());
    }
    ASSERT_EQ(removed.size(), c.manifest ? 1 : c.extensions.size());
    for (const fs::path& f : removed) ASSERT_TRUE(fs::remove(f)) << f;
    const std::string damaged = tree_digest(cognition);
    const std::vector<std::string> names = entry_names(cognition);
    const std::vector<std::string> backups = entry_names(profile / "recovery-backups");

    for (const char* command : {"verify", "verify", "apply", "verify"}) {
      SCOPED_TRACE(command);
      test::Ran ran = run(command, profile);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err, "ÉCHEC — magasin V3 endommagé : " + cognition.string() + said);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(entry_names(cognition), names);
      EXPECT_EQ(tree_digest(cognition), damaged);
    }
    EXPECT_EQ(entry_names(profile / "recovery-backups"), backups);
    EXPECT_TRUE(fs::is_empty(profile / "recovery-staging"));
  }
}

// A storage library's message that ends with a line break still makes one
// report line: a trigger left in the archive refuses every new content with
// such a message, and the apply that meets it fails.
TEST(EndToEnd, AStorageMessageEndingWithALineBreakIsReportedOnOneLine) {
  E2eProfile p;
  p.build_legacy_store();
  p.make_v3_profile();
  auto exported = export_command(p.export_args(), engine_connector());
  ASSERT_TRUE(exported) << exported.error();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((p.profile / "archive" / "archive.sqlite3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refus BEFORE INSERT ON blob BEGIN"
                           " SELECT RAISE(ABORT, 'contenu refusé\n'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  test::Ran ran = test::run_program(
      {QLR_TOOL_PATH, "apply", "--profile", p.profile.string(), "--bundle", p.bundle().string()}, p.dir.path());
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(ran.err.starts_with("ÉCHEC — import refusé dans la copie ; le profil actif est intact : ")) << ran.err;
  EXPECT_TRUE(ran.err.ends_with(" : contenu refusé\n")) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
}

// A user who runs apply and then verify gets one answer, whatever apply
// passed over: each reason apply can skip an item for, in one bundle, with
// an atom left for reprocessing. Apply succeeds and lists them; verify does
// not count them missing and succeeds too.
TEST(EndToEnd, WhatApplyPassesOverVerifyDoesNotCountMissing) {
  E2eProfile p;
  p.make_v3_profile();
  auto subject = [](std::string id, std::optional<std::string> parent) {
    LegacySubject s;
    s.id = std::move(id);
    s.name = "Sujet";
    s.workspace_id = "w1";
    s.parent_subject_id = std::move(parent);
    return s;
  };
  const std::string long_id = "a-" + std::string(1100, 'x');
  const std::string long_relation_id = "r-" + std::string(1100, 'x');

  struct Case {
    const char* what;
    std::function<void(LegacyBundle&)> add;
    std::string skipped;  // "kind legacy_id : reason", empty when nothing is skipped
  };
  // In the import's order: subjects, atoms, relations.
  const std::vector<Case> cases = {
      {"imported items",
       [&](LegacyBundle& b) {
         b.workspaces.push_back({"w1", "Espace", {}, {}, {}, {}});
         b.subjects.push_back(subject("s1", std::nullopt));
         b.atoms.push_back(atom("a-garde"));
         b.atoms.push_back(atom("a-deux"));
         b.relations.push_back(relation("r-ok", "a-garde", "a-deux"));
       },
       ""},
      {"parent absent", [&](LegacyBundle& b) { b.subjects.push_back(subject("s-seul", "absent")); },
       "subject_relation s-seul : parent absent : absent"},
      {"own parent", [&](LegacyBundle& b) { b.subjects.push_back(subject("s-boucle", "s-boucle")); },
       "subject_relation s-boucle : sujet parent de lui-même : s-boucle"},
      {"left for reprocessing",
       [&](LegacyBundle& b) {
         LegacyAtom a = atom("a-note");
         a.atom_type = "NoteSession";
         b.atoms.push_back(a);
       },
       ""},
      {"empty content",
       [&](LegacyBundle& b) {
         LegacyAtom a = atom("a-vide");
         a.content = "  ";
         b.atoms.push_back(a);
       },
       "memory_atom a-vide : contenu vide dans la source 0.2"},
      {"system artifact",
       [&](LegacyBundle& b) {
         LegacyAtom a = atom("a-outil");
         a.atom_type = "Skill";
         b.atoms.push_back(a);
       },
       "memory_atom a-outil : artefact système 0.2 sans équivalent mémoire V3"},
      {"unknown scope",
       [&](LegacyBundle& b) {
         LegacyAtom a = atom("a-espace");
         a.scope = "Workspace";
         b.atoms.push_back(a);
       },
       "memory_atom a-espace : portée 0.2 sans équivalent V3"},
      {"unknown status",
       [&](LegacyBundle& b) {
         LegacyAtom a = atom("a-brouillon");
         a.status = "Brouillon";
         b.atoms.push_back(a);
       },
       "memory_atom a-brouillon : statut 0.2 sans équivalent V3"},
      {"source id over its bound", [&](LegacyBundle& b) { b.atoms.push_back(atom(long_id)); },
       "memory_atom " + long_id + " : provenance.source_id dépasse la borne de 1024 octets (1120)"},
      {"blank at the id's end", [&](LegacyBundle& b) { b.atoms.push_back(atom("a-fin ")); },
       "memory_atom a-fin  : provenance.source_id doit être non vide, sans espace aux extrémités"},
      {"end not restored", [&](LegacyBundle& b) { b.relations.push_back(relation("r-vide", "a-garde", "a-vide")); },
       "memory_edge r-vide : une extrémité n'a pas été restaurée"},
      {"relation type",
       [&](LegacyBundle& b) {
         LegacyRelation r = relation("r-type", "a-garde", "a-deux");
         r.relation_type = "Inconnu";
         b.relations.push_back(r);
       },
       "memory_edge r-type : type de relation 0.2 sans équivalent V3 : Inconnu"},
      {"relation status",
       [&](LegacyBundle& b) {
         LegacyRelation r = relation("r-statut", "a-deux", "a-garde");
         r.status = "Douteux";
         b.relations.push_back(r);
       },
       "memory_edge r-statut : statut de relation 0.2 inconnu : Douteux"},
      {"confidence",
       [&](LegacyBundle& b) {
         LegacyRelation r = relation("r-score", "a-deux", "a-garde");
         r.score = 1.5f;
         b.relations.push_back(r);
       },
       "memory_edge r-score : confiance hors [0,1] : 1.5"},
      {"self relation", [&](LegacyBundle& b) { b.relations.push_back(relation("r-boucle", "a-garde", "a-garde")); },
       "memory_edge r-boucle : une relation relie deux nœuds distincts"},
      {"relation source id over its bound",
       [&](LegacyBundle& b) { b.relations.push_back(relation(long_relation_id, "a-deux", "a-garde")); },
       "memory_edge " + long_relation_id + " : provenance.source_id dépasse la borne de 1024 octets (1122)"},
  };
  LegacyBundle bundle;
  bundle.format = std::string(kBundleFormat);
  bundle.exported_at = *platform::parse_rfc3339("2026-01-01T00:00:00Z");
  bundle.source = "essai";
  std::vector<std::string> expected_skips;
  for (const Case& c : cases) {
    c.add(bundle);
    if (!c.skipped.empty()) expected_skips.push_back(c.skipped);
  }
  const fs::path bundle_path = p.dir / "bundle.json";
  ASSERT_TRUE(write_json_pretty(bundle_path, to_json(bundle)));

  auto run = [&](const char* command) {
    return test::run_program({QLR_TOOL_PATH, command, "--profile", p.profile.string(), "--bundle", bundle_path.string()},
                             p.dir.path());
  };
  test::Ran applied = run("apply");
  ASSERT_EQ(applied.status, 0) << applied.err;
  auto receipt = json::parse(applied.out);
  ASSERT_TRUE(receipt) << applied.out;
  std::vector<std::string> skips;
  for (const json::Value& s : receipt->find("skipped")->as_array())
    skips.push_back(s.find("kind")->as_string() + " " + s.find("legacy_id")->as_string() + " : " +
                    s.find("reason")->as_string());
  EXPECT_EQ(skips, expected_skips);

  test::Ran verified = run("verify");
  EXPECT_EQ(verified.status, 0) << verified.err << verified.out;
  auto checked = json::parse(verified.out);
  ASSERT_TRUE(checked) << verified.out;
  auto count = [&](const char* key) {
    std::uint64_t n = 0;
    EXPECT_TRUE(checked->find(key)->get_u64(n)) << key;
    return n;
  };
  EXPECT_EQ(count("workspaces_found"), 1u);
  EXPECT_EQ(count("subjects_found"), 3u);
  EXPECT_EQ(count("knowledge_expected"), 2u);
  EXPECT_EQ(count("knowledge_found"), 2u);
  EXPECT_EQ(count("requires_reprocessing"), 1u);
  EXPECT_TRUE(checked->find("missing")->as_array().empty());
}

// The 0.2 store itself is damaged: the copy's open repairs the copy, the
// old store stays as it was, and only a cut torn tail is let through.
TEST(EndToEnd, DamagedLegacyStore) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& segment);
    bool exported;
  };
  const std::vector<Case> cases = {
      {"torn tail", [](const fs::path& s) { fs::resize_file(s, fs::file_size(s) - 3); }, true},
      {"mid-log",
       [](const fs::path& s) {
         std::fstream f(s, std::ios::in | std::ios::out | std::ios::binary);
         const auto at = static_cast<std::streamoff>(fs::file_size(s) / 2);
         f.seekg(at);
         char b = 0;
         f.read(&b, 1);
         b = static_cast<char>(b ^ 0x5A);
         f.seekp(at);
         f.write(&b, 1);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    E2eProfile p;
    p.build_legacy_store();
    const fs::path segment = last_segment(p.legacy);
    ASSERT_FALSE(segment.empty());
    c.spoil(segment);
    const std::string damaged = tree_digest(p.legacy);

    auto exported = export_command(p.export_args(), engine_connector());
    EXPECT_EQ(tree_digest(p.legacy), damaged);
    if (c.exported) {
      ASSERT_TRUE(exported) << exported.error();
      ASSERT_TRUE(exported->source_repair);
      EXPECT_EQ(exported->source_repair->rfind("fin déchirée du journal coupée (segment ", 0), 0u)
          << *exported->source_repair;
      EXPECT_NE(slurp(p.output / "INVENTAIRE.md").find("- Réparation de la copie : " + *exported->source_repair + "\n"),
                std::string::npos);
      EXPECT_NE(slurp(p.output / "export-receipt.json").find("\"source_repair\": \"fin déchirée"), std::string::npos);
      // The cut commit was the last row written: every table but the last
      // one kept all its rows.
      EXPECT_EQ(exported->workspaces, 2u);
      EXPECT_EQ(exported->subjects, 4u);
      EXPECT_EQ(exported->atoms, 6u);
    } else {
      ASSERT_FALSE(exported);
      EXPECT_EQ(exported.error().rfind("ouverture de la copie VeldrinKV : réparation avec perte de données : "
                                       "des enregistrements ont été retirés avant la fin du journal, au segment ",
                                       0),
                0u)
          << exported.error();
      EXPECT_NE(exported.error().find(". L'ancien magasin est intact ; aucun bundle n'a été écrit."),
                std::string::npos);
      EXPECT_FALSE(fs::exists(p.bundle()));
      EXPECT_FALSE(fs::exists(p.output));  // the copy the engine repaired went with it
    }
  }
}

// What the export is pointed at may be no 0.2 store, or one whose log holds
// nothing readable: the program then refuses before anything is written,
// makes no `LOCK` in a folder that is no store, and leaves no output; a
// store that was never written to exports as an empty memory, and a cut
// header after whole segments is reported in the receipt.
TEST(EndToEnd, ExportOfAFolderWithoutAReadableLog) {
  using Spoil = std::function<fs::path(E2eProfile&)>;
  // The demo store with its clog segment cut to `size` bytes.
  auto cut_to = [](std::uintmax_t size) -> Spoil {
    return [size](E2eProfile& p) {
      p.build_legacy_store();
      fs::resize_file(last_segment(p.legacy), size);
      return p.legacy;
    };
  };
  const std::string missing = "ÉCHEC — ancien magasin introuvable : ";
  const std::string unreadable =
      "ÉCHEC — ouverture de la copie VeldrinKV : le journal ne garde aucun enregistrement : son seul segment "
      "(segment 0) s'arrête dans son en-tête, après ";
  struct Case {
    const char* name;
    Spoil make;  // returns the folder to export
    bool given;  // named with --legacy-store, not found in the profile
    std::string refusal;  // the start of the error; empty: exported
  };
  const std::vector<Case> cases = {
      {"empty folder", [](E2eProfile& p) { fs::create_directories(p.dir / "vide"); return p.dir / "vide"; }, true,
       missing},
      {"empty folder in the profile", [](E2eProfile& p) { fs::create_directories(p.legacy); return p.legacy; },
       false, missing},
      {"unrelated folder",
       [](E2eProfile& p) {
         fs::create_directories(p.dir / "photos" / "2024");
         std::ofstream(p.dir / "photos" / "notes.txt") << "vacances";
         return p.dir / "photos";
       },
       true, missing},
      {"V3 cognition", [](E2eProfile& p) { p.make_v3_profile(); return p.profile / "cognition"; }, true, missing},
      {"segment missing",
       [](E2eProfile& p) {
         p.build_legacy_store();
         for (const auto& e : fs::directory_iterator(p.legacy / "clog")) fs::remove(e.path());
         return p.legacy;
       },
       false, missing},
      {"segment empty", cut_to(0), false, unreadable + "0 octets."},
      {"cut inside the header", cut_to(50), false, unreadable + "50 octets."},
      {"cut just before the header's end", cut_to(173), false, unreadable + "173 octets."},
      {"never written to",
       [](E2eProfile& p) {
         // What a 0.2 install that never stored anything holds: the options
         // frame in the manifest and a commit log of one bare header.
         kvtest::write_file((p.legacy / "manifest" / "00000000000000000000.manifest").string(),
                            kvtest::segment_header(0, 20971520) +
                                kvtest::unhex("00 00 00 1D 01 01 01 00 03 03 2F 64 62 01 00 40 FC 00 00 00 20 FC A0 "
                                              "86 01 00 FC 00 00 00 40 01 01"));
         kvtest::write_file((p.legacy / "clog" / "00000000000000000000.clog").string(), kvtest::segment_header(0));
         return p.legacy;
       },
       false, ""},
      {"header cut after a whole segment",
       [](E2eProfile& p) {
         p.build_legacy_store();
         kvtest::write_file((p.legacy / "clog" / "00000000000000000001.clog").string(),
                            kvtest::segment_header(1).substr(0, 50));
         return p.legacy;
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    E2eProfile p;
    const fs::path legacy = c.make(p);
    const bool had_lock = fs::exists(legacy / "LOCK");
    const std::string before = tree_digest(legacy);
    std::vector<std::string> argv = {QLR_TOOL_PATH, "export", "--profile", p.profile.string()};
    if (c.given) argv.insert(argv.end(), {"--legacy-store", legacy.string()});
    argv.insert(argv.end(), {"--output", p.output.string()});
    test::Ran ran = test::run_program(argv, p.dir.path());
    EXPECT_EQ(tree_digest(legacy), before);
    if (!c.refusal.empty()) {
      EXPECT_EQ(ran.status, 1) << ran.out;
      EXPECT_EQ(ran.err.rfind(c.refusal, 0), 0u) << ran.err;
      if (c.refusal == missing) {
        EXPECT_EQ(ran.err, missing + legacy.string() + ". Aucun rescan ne peut le recréer.\n");
        EXPECT_EQ(fs::exists(legacy / "LOCK"), had_lock);
      }
      EXPECT_FALSE(fs::exists(p.output));
      EXPECT_TRUE(ran.out.empty()) << ran.out;
      continue;
    }
    ASSERT_EQ(ran.status, 0) << ran.err;
    auto receipt = json::parse(ran.out);
    ASSERT_TRUE(receipt) << ran.out;
    const json::Value* repair = receipt->find("source_repair");
    if (std::string(c.name) == "never written to") {
      for (const char* key : {"workspaces", "subjects", "atoms", "relations"}) {
        std::uint64_t n = 1;
        EXPECT_TRUE(receipt->find(key)->get_u64(n) && n == 0) << key;
      }
      EXPECT_EQ(repair, nullptr);
    } else {
      ASSERT_NE(repair, nullptr) << ran.out;
      EXPECT_EQ(repair->as_string(), "fin déchirée du journal coupée (segment 1, en-tête incomplet, 50 octets retirés)");
      std::uint64_t atoms = 0;
      EXPECT_TRUE(receipt->find("atoms")->get_u64(atoms) && atoms == 6u) << ran.out;
    }
  }
}

}  // namespace
}  // namespace qlr::app
