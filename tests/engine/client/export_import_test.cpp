// The textual export and import through the router: the export entries'
// session checks, the version-2 messages and table selection, a reader
// that goes away, the file and byte-stream commands, the version-3 chunks,
// and the error order of ImportFile.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/client/router.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/idx/build/build_manager.h"
#include "engine/idx/build/build_task.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/export_job.h"
#include "engine/kvs/export_v3.h"
#include "engine/kvs/migration_issue.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "platform/sync_seam.h"
#include "platform/trace.h"
#include "support/power/power_cut_disk.h"
#include "support/temp_dir.h"

// The flush of one file fails as a failing disk makes it fail (EIO) while
// a test names that file's inode; every other flush goes on to the system.
namespace {
std::atomic<ino_t> g_failing_flush{0};
}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  if (const ino_t failing = g_failing_flush.load(); failing != 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_ino == failing) {
      errno = EIO;
      return -1;
    }
  }
  return next(fd);
}

namespace qlr::engine::client {
namespace {

namespace fs = std::filesystem;
using kvs::ExportBytes;
using kvs::ExportConfig;
using kvs::TableFilter;

dbs::Session owner() { return dbs::Session::owner().with_ns("n").with_db("d"); }

struct Engine {
  test::TempDir dir;
  std::shared_ptr<const kvs::KvDatastore> ds;
  ConnectionState st;

  explicit Engine(const char* scheme = "veldrinkv://", bool references = false) {
    exe::install_seams();
    auto opened = kvs::KvDatastore::open(scheme + (dir.path() / "store").string());
    EXPECT_TRUE(opened) << opened.error().message();
    if (references) {
      cnf::Capabilities caps = opened->get_capabilities();
      caps.allow_experimental = cnf::Targets<cnf::ExperimentalTarget>::some({cnf::ExperimentalTarget::RecordReferences});
      opened = std::move(*opened).with_capability_set(std::move(caps));
    }
    ds = std::make_shared<const kvs::KvDatastore>(std::move(*opened));
    st.session = owner();
  }
  ~Engine() { (void)ds->shutdown(); }

  void run(const std::string& text) {
    auto r = exe::execute(*ds, text, owner(), std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    for (auto& x : *r) ASSERT_TRUE(x.result) << text << ": " << x.result.error().message();
  }
  std::string query(const std::string& text) {
    auto r = exe::execute(*ds, text, owner(), std::nullopt);
    std::string out;
    for (auto& x : *r) out += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
    return out;
  }
  // Every message of one export, in order.
  std::vector<std::string> messages(ExportConfig cfg = {}) {
    auto ch = platform::make_channel<ExportBytes>(100000);
    auto job = ds->export_with_config(owner(), std::move(ch.sender), std::move(cfg));
    EXPECT_TRUE(job) << job.error().message();
    auto r = std::move(*job).run();
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> out;
    while (auto m = ch.receiver.try_recv()) out.emplace_back(m->begin(), m->end());
    return out;
  }
  std::string text(ExportConfig cfg = {}) {
    std::string all;
    for (auto& m : messages(std::move(cfg))) all += m;
    return all;
  }
  ClientResult<RouterResponse> command(Command c) { return dispatch_command(std::move(c), ds, st); }
};

const std::vector<std::string> kOptionSection = {"-- ------------------------------\n", "-- OPTION\n",
                                                 "-- ------------------------------\n", "\n", "OPTION IMPORT;\n",
                                                 "\n"};

TEST(ExportEntries, RefuseSessionsBeforeAnyTransaction) {
  Engine e;
  struct Case {
    dbs::Session session;
    const char* message;
  };
  dbs::Session expired = owner();
  expired.exp = 1;
  Case cases[] = {{dbs::Session::owner(), "Specify a namespace to use"},
                  {dbs::Session::owner().with_ns("n"), "Specify a database to use"},
                  {expired, "The session has expired"}};
  for (auto& c : cases) {
    auto ch = platform::make_channel<ExportBytes>(1);
    auto job = e.ds->export_(c.session, std::move(ch.sender));
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().message(), c.message);
  }
}

TEST(ExportV2, SectionsTablesAndSelection) {
  Engine e;
  EXPECT_EQ(e.messages(), kOptionSection);
  e.run("DEFINE PARAM $b VALUE 2; DEFINE PARAM $a VALUE 1; DEFINE TABLE `select`; DEFINE TABLE plain;"
        "CREATE plain:1 SET x = 1; RELATE plain:1->`select`:e->plain:1; CREATE plain:2");
  auto all = e.messages();
  const std::vector<std::string> params = {"-- ------------------------------\n", "-- PARAMS\n",
                                           "-- ------------------------------\n", "\n",
                                           "DEFINE PARAM $a VALUE 1 PERMISSIONS FULL;\n",
                                           "DEFINE PARAM $b VALUE 2 PERMISSIONS FULL;\n", "\n"};
  ASSERT_GE(all.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 6, all.begin() + 13), params);
  const std::string text = e.text();
  EXPECT_NE(text.find("-- TABLE: `select`\n"), std::string::npos);
  // One line per kind and page, plain records first; edges keep "__".
  EXPECT_NE(text.find("INSERT [ { id: plain:1, x: 1 }, { id: plain:2 } ];\n"), std::string::npos);
  EXPECT_NE(text.find("INSERT RELATION [ { __: true, id: `select`:e, in: plain:1, out: plain:1 } ];\n"),
            std::string::npos);

  ExportConfig none;
  none.tables = TableFilter(TableFilter::None{});
  none.params = false;
  EXPECT_EQ(e.messages(none), kOptionSection);

  ExportConfig some;
  some.tables = TableFilter(TableFilter::Include{{"plain", "PLAIN", "missing"}});
  some.records = false;
  const std::string only = e.text(some);
  EXPECT_NE(only.find("-- TABLE: plain\n"), std::string::npos);
  EXPECT_EQ(only.find("select`"), std::string::npos);
  EXPECT_EQ(only.find("TABLE DATA"), std::string::npos);
  // A table with no fields, indexes or events: its definition, then four blank lines.
  EXPECT_NE(only.find("DEFINE TABLE plain TYPE ANY SCHEMALESS PERMISSIONS NONE;\n\n\n\n\n"), std::string::npos);
}

TEST(ExportV2, EdgeTestAndVersionTimes) {
  auto v = [](const char* text) { return *syn::value_legacy_strand(text); };
  struct Case {
    const char* value;
    bool edge;
  };
  Case cases[] = {{"{ __: true, in: a:1, out: b:2 }", true}, {"{ __: true, in: a:1 }", false},
                  {"{ __: 1, in: a:1, out: b:2 }", false},   {"[{ __: true, in: a:1, out: b:2 }]", false}};
  for (auto& c : cases) EXPECT_EQ(kvs::is_edge_record(v(c.value)), c.edge) << c.value;
  sql::Value spelled = v("{ __: true, out: b:2 }");
  spelled.as_object_mut().insert("in", sql::Value::strand("a:1"));
  EXPECT_FALSE(kvs::is_edge_record(spelled));
  EXPECT_EQ(kvs::export_version_time(1'500'000'000'123'000'000ull), "2017-07-14T02:40:00.123Z");
  EXPECT_EQ(kvs::export_version_time(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(kvs::export_version_time(1'500'000'000ull), "1970-01-01T00:00:01.500Z");
  EXPECT_EQ(kvs::export_version_time(1'000'001'000ull), "1970-01-01T00:00:01.000001Z");
  EXPECT_EQ(kvs::export_version_time(1'000'000'001ull), "1970-01-01T00:00:01.000000001Z");
}

TEST(ExportV2, ReaderGoneMidwayFailsTheJobQuietlyForTheClient) {
  Engine e;
  e.run("DEFINE PARAM $a VALUE 1; CREATE t:1");
  auto ch = platform::make_channel<ExportBytes>(1);
  auto job = e.ds->export_(owner(), std::move(ch.sender));
  ASSERT_TRUE(job);
  EngineResult<void> result;
  std::thread runner([&] { result = std::move(*job).run(); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ch.receiver.recv());
  { auto gone = std::move(ch.receiver); }
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "There was an error processing a value in parallel: sending into a closed channel");

  auto closed = platform::make_channel<ExportBytes>(1);
  { auto gone = std::move(closed.receiver); }
  EXPECT_TRUE(export_to_channel(*e.ds, owner(), std::move(closed.sender), std::nullopt));
}

TEST(ExportV2, VersionsWithTheirTimesAndDeletionsThatReadBack) {
  Engine e("veldrinkv+versioned://");
  e.run("CREATE `select`:1 SET v = 1; UPDATE `select`:1 SET v = 2; DELETE `select`:1; CREATE `select`:2;"
        "RELATE `select`:2->edge:1->`select`:2");
  ExportConfig versions;
  versions.versions = true;
  const std::string text = e.text(versions);
  const size_t data = text.find("-- TABLE DATA: `select`\n");
  ASSERT_NE(data, std::string::npos);
  std::vector<std::string> lines;
  for (size_t at = text.find("\n\n", data) + 2; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == at) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "BEGIN;");
  EXPECT_EQ(lines[1].rfind("INSERT { id: `select`:1, v: 1 } VERSION d'", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("INSERT { id: `select`:1, v: 2 } VERSION d'", 0), 0u) << lines[2];
  // The table name is quoted like any identifier, or the line would not read back.
  EXPECT_EQ(lines[3], "DELETE `select`:1;");
  EXPECT_EQ(lines[4].rfind("INSERT { id: `select`:2 } VERSION d'", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "COMMIT;");
  EXPECT_NE(text.find("BEGIN;\nINSERT RELATION { __: true, id: edge:1, in: `select`:2, out: `select`:2 } VERSION d'"),
            std::string::npos);

  Engine other("veldrinkv+versioned://");
  const fs::path in = other.dir.path() / "in.vql";
  std::ofstream(in, std::ios::binary) << text;
  auto r = other.command(cmd::ImportFile{in});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(other.query("SELECT VALUE id FROM `select`"), "[`select`:2]\n");
}

// Every version a versioned export writes reads back at its own time with
// the contents it had: plain records, records with a reference, edges made
// by RELATE or by INSERT RELATION. The times are those of the export's
// lines; the contents are the ones written here.
TEST(ExportImport, EveryVersionReadsBackAtItsTime) {
  struct Record {
    const char* id;
    std::vector<const char*> writes;
    std::vector<const char*> versions;  // as read at each version, in order
  };
  const Record records[] = {
      {"p:1",
       {"CREATE p:1 SET n = 1", "UPDATE p:1 SET n = 2", "UPDATE p:1 SET n = 3, w = 'x'"},
       {"{ id: p:1, n: 1 }", "{ id: p:1, n: 2 }", "{ id: p:1, n: 3, w: 'x' }"}},
      {"s:1",
       {"CREATE s:1 SET r = p:1, n = 1", "UPDATE s:1 SET n = 2"},
       {"{ id: s:1, n: 1, r: p:1 }", "{ id: s:1, n: 2, r: p:1 }"}},
      {"e:1",
       {"RELATE a:1->e:1->b:1 SET n = 1", "UPDATE e:1 SET n = 2", "UPDATE e:1 SET n = 3, w = 'x'"},
       {"{ id: e:1, in: a:1, n: 1, out: b:1 }", "{ id: e:1, in: a:1, n: 2, out: b:1 }",
        "{ id: e:1, in: a:1, n: 3, out: b:1, w: 'x' }"}},
      {"e:3",
       {"INSERT RELATION { id: e:3, in: a:3, out: b:3, n: 1 }", "UPDATE e:3 SET n = 2"},
       {"{ id: e:3, in: a:3, n: 1, out: b:3 }", "{ id: e:3, in: a:3, n: 2, out: b:3 }"}},
  };
  for (const bool v3 : {false, true}) {
    SCOPED_TRACE(v3 ? "version 3" : "version 2");
    Engine e("veldrinkv+versioned://", true);
    e.run("DEFINE FIELD r ON s TYPE option<record<p>> REFERENCE; CREATE a:1, a:3");
    for (const Record& r : records)
      for (const char* w : r.writes) e.run(w);
    ExportConfig cfg;
    cfg.versions = true;
    cfg.version3 = v3;
    const std::string text = e.text(cfg);

    Engine fresh("veldrinkv+versioned://", true);
    const fs::path in = fresh.dir.path() / "in.vql";
    std::ofstream(in, std::ios::binary) << text;
    auto imported = fresh.command(cmd::ImportFile{in});
    ASSERT_TRUE(imported) << imported.error().message();
    for (const Record& r : records) {
      SCOPED_TRACE(r.id);
      // The times of the record's versions, from its lines in the export.
      const std::string id = std::string(v3 ? "id:" : "id: ") + r.id + ",";
      std::vector<std::string> times;
      for (size_t at = 0; (at = text.find(id, at)) != std::string::npos; at += id.size()) {
        const size_t line = text.rfind('\n', at) + 1;
        const size_t end = text.find('\n', at);
        const size_t t = text.find(" VERSION d'", at);
        ASSERT_LT(t, end) << text.substr(line, end - line);
        times.push_back(text.substr(t + 11, text.find('\'', t + 11) - t - 11));
      }
      ASSERT_EQ(times.size(), r.versions.size()) << text;
      for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(fresh.query(std::string("SELECT * FROM ") + r.id + " VERSION d'" + times[i] + "'"),
                  std::string("[") + r.versions[i] + "]\n")
            << "version " << i + 1 << " at " << times[i];
      EXPECT_EQ(fresh.query(std::string("SELECT * FROM ") + r.id), std::string("[") + r.versions.back() + "]\n");
    }
    EXPECT_EQ(fresh.query("SELECT VALUE [->e, ->e.out] FROM a"), "[[[e:1], [b:1]], [[e:3], [b:3]]]\n");
  }
}

TEST(ExportFile, WritesReplacesAndRefusesUnwritablePlaces) {
  Engine e;
  e.run("CREATE t:1 SET v = 'ü'");
  const fs::path out = e.dir.path() / "out.vql";
  std::ofstream(out) << "old content that is longer than nothing at all";
  ASSERT_TRUE(e.command(cmd::ExportFile{out, std::nullopt}));
  std::ifstream in(out, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, e.text());

  // A failing export keeps the earlier file whole and leaves nothing beside it.
  e.st.session = dbs::Session::owner();
  auto failed = e.command(cmd::ExportFile{out, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Specify a namespace to use");
  std::ifstream again(out, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), written);
  for (const auto& entry : fs::directory_iterator(e.dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();

  std::ofstream(e.dir.path() / "file") << "x";
  for (const fs::path& bad : {e.dir.path() / "no" / "such" / "out.vql", e.dir.path() / "file" / "out.vql"}) {
    auto r = e.command(cmd::ExportFile{bad, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("Failed to open `" + bad.string() + "`: ", 0), 0u) << r.error().message();
    EXPECT_FALSE(fs::exists(bad));
  }
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An export reported done is what a power cut right after it keeps: its
// bytes, and its name in place of the earlier export; over a target with
// another name, the bytes it copied into that file.
TEST(ExportFile, ADoneExportSurvivesAPowerCut) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "target with two names" : "target with one name");
    Engine e;
    e.run("CREATE t:1 SET v = 'ü'");
    const fs::path disk_root = e.dir.path() / "disk";
    fs::create_directories(disk_root);
    std::ofstream(disk_root / "out.vql") << "an earlier export";
    if (linked) fs::create_hard_link(disk_root / "out.vql", disk_root / "other-name.vql");
    test::PowerCutDisk disk(disk_root);
    platform::sync_seam::set_observer(&disk);
    auto r = e.command(cmd::ExportFile{disk_root / "out.vql", std::nullopt});
    platform::sync_seam::set_observer(nullptr);
    ASSERT_TRUE(r) << r.error().message();
    const fs::path image = e.dir.path() / "image";
    disk.write_image(image, 0);
    // The image gives a file one of its names.
    int names = 0;
    for (const char* name : {"out.vql", "other-name.vql"})
      if (fs::exists(image / name)) {
        ++names;
        EXPECT_EQ(file_text(image / name), e.text()) << name;
      }
    EXPECT_EQ(names, 1);
    if (linked) continue;  // the finished copy beside it may outlast the cut
    for (const auto& entry : fs::directory_iterator(image))
      EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  }
}

// A link is followed and kept, a FIFO or a device is written where it is,
// and a name near the length limit still gets its export.
TEST(ExportFile, FollowsLinksWritesSpecialFilesInPlaceAndTakesLongNames) {
  Engine e;
  e.run("CREATE t:1 SET v = 'ü'");
  const std::string want = e.text();
  const fs::path dir = e.dir.path();

  std::ofstream(dir / "real.vql") << "old";
  fs::create_symlink("real.vql", dir / "link.vql");
  fs::create_symlink("link.vql", dir / "chain.vql");
  fs::create_symlink("made.vql", dir / "dangling.vql");
  for (const char* link : {"link.vql", "chain.vql", "dangling.vql"}) {
    SCOPED_TRACE(link);
    auto r = e.command(cmd::ExportFile{dir / link, std::nullopt});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(file_text(dir / link), want);
  }
  EXPECT_EQ(file_text(dir / "real.vql"), want);
  EXPECT_EQ(file_text(dir / "made.vql"), want);

  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader held open before the export (small enough for the pipe's
  // buffer), so that nothing blocks whatever the export does.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  auto piped = e.command(cmd::ExportFile{fifo, std::nullopt});
  std::string read;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) read.append(buf, static_cast<size_t>(n));
  ::close(fd);
  ASSERT_TRUE(piped) << piped.error().message();
  EXPECT_EQ(read, want);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

  // A null device of the test's own (never the system's, which a wrong
  // export would replace); only where the test may make one.
  const fs::path device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    ASSERT_TRUE(e.command(cmd::ExportFile{device, std::nullopt}));
    EXPECT_EQ(fs::status(device).type(), fs::file_type::character);
  }

  std::string wide;
  for (int i = 0; i < 125; ++i) wide += "é";  // 250 bytes, cut only between characters
  for (const std::string& name : {std::string(250, 'a'), std::string(255, 'b'), wide}) {
    auto r = e.command(cmd::ExportFile{dir / name, std::nullopt});
    ASSERT_TRUE(r) << name.size() << ": " << r.error().message();
    EXPECT_EQ(file_text(dir / name), want);
  }
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// The export over an earlier file keeps what the file carried: its mode
// (exports hold password hashes), its owner and group where the process
// may set them, and its other names; a new file gets the creation mask's.
TEST(ExportFile, KeepsTheEarlierFilesModeOwnerAndLinks) {
  Engine e;
  e.run("CREATE t:1 SET v = 'ü'");
  const std::string want = e.text();
  const fs::path dir = e.dir.path();
  struct Case {
    mode_t mask;
    std::optional<mode_t> earlier;
    mode_t expected;
  };
  const Case cases[] = {
      {022, std::nullopt, 0644}, {077, std::nullopt, 0600}, {022, 0600, 0600},
      {022, 0640, 0640},         {002, 0604, 0604},         {077, 0664, 0664},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = dir / ("mode-" + std::to_string(n++) + ".vql");
    SCOPED_TRACE(out.filename().string());
    if (c.earlier) {
      std::ofstream(out) << "an earlier export";
      ASSERT_EQ(::chmod(out.c_str(), *c.earlier), 0);
    }
    const mode_t before = ::umask(c.mask);
    auto r = e.command(cmd::ExportFile{out, std::nullopt});
    ::umask(before);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(file_text(out), want);
    EXPECT_EQ(stat_of(out).st_mode & 07777, c.expected);
  }

  // Every name of a file with several shows the new export, in the same file.
  const fs::path linked = dir / "linked.vql", other = dir / "other-name.vql";
  std::ofstream(linked) << "an earlier export, longer than the new one would ever need to be to show a tail";
  ASSERT_EQ(::chmod(linked.c_str(), 0600), 0);
  fs::create_hard_link(linked, other);
  const ino_t inode = stat_of(linked).st_ino;
  ASSERT_TRUE(e.command(cmd::ExportFile{linked, std::nullopt}));
  EXPECT_EQ(file_text(linked), want);
  EXPECT_EQ(file_text(other), want);
  EXPECT_EQ(stat_of(linked).st_ino, inode);
  EXPECT_EQ(stat_of(other).st_mode & 07777, 0600u);

  // Owner and group, where the process may give them away.
  if (::geteuid() == 0) {
    const fs::path owned = dir / "owned.vql";
    std::ofstream(owned) << "an earlier export";
    ASSERT_EQ(::chown(owned.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(owned.c_str(), 0640), 0);
    ASSERT_TRUE(e.command(cmd::ExportFile{owned, std::nullopt}));
    const struct stat st = stat_of(owned);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// A target with other names is rewritten in place once the new export is
// finished and flushed beside it. Should that rewrite fail (here its flush),
// the earlier export is already overwritten: the finished one stays, named
// in the error, so that the failure loses neither.
TEST(ExportFile, AFailedRewriteInPlaceKeepsTheFinishedExport) {
  Engine e;
  e.run("CREATE t:1 SET v = 'ü'");
  const std::string want = e.text();
  const fs::path dir = e.dir.path() / "out";
  fs::create_directories(dir);
  const fs::path linked = dir / "linked.vql", other = dir / "other-name.vql";
  std::ofstream(linked) << "an earlier export";
  fs::create_hard_link(linked, other);
  g_failing_flush = stat_of(linked).st_ino;
  auto r = e.command(cmd::ExportFile{linked, std::nullopt});
  g_failing_flush = 0;
  ASSERT_FALSE(r);
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".partial") != std::string::npos) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u) << r.error().message();
  EXPECT_EQ(file_text(kept[0]), want);
  EXPECT_NE(r.error().message().find(kept[0].string()), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find(std::strerror(EIO)), std::string::npos) << r.error().message();
}

TEST(ExportBytes, StreamsThenClosesOrSendsTheError) {
  Engine e;
  e.run("CREATE t:1");
  auto client = platform::make_channel<ExportItem>(4);
  ASSERT_TRUE(e.command(cmd::ExportBytes{client.sender, std::nullopt}));
  { auto mine = std::move(client.sender); }
  std::string got;
  while (auto item = client.receiver.recv()) {
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(*item));
    const auto& b = std::get<std::vector<uint8_t>>(*item);
    got.append(b.begin(), b.end());
  }
  EXPECT_EQ(got, e.text());

  e.st.session = dbs::Session::owner();
  auto failing = platform::make_channel<ExportItem>(4);
  ASSERT_TRUE(e.command(cmd::ExportBytes{failing.sender, std::nullopt}));
  { auto mine = std::move(failing.sender); }
  auto item = failing.receiver.recv();
  ASSERT_TRUE(item);
  ASSERT_TRUE(std::holds_alternative<ClientError>(*item));
  EXPECT_EQ(std::get<ClientError>(*item).message(), "Specify a namespace to use");
  EXPECT_FALSE(failing.receiver.recv());
}

TEST(ImportFile, StatementsBeforeTheFirstErrorHaveRun) {
  struct Case {
    const char* name;
    std::string text;
    const char* error_start;  // the answer begins so
    const char* records;      // what the table holds afterwards
  };
  Case cases[] = {
      {"statement error", "CREATE a:1;\nCREATE a:2;\nCREATE a:1;\nCREATE a:3;\n", "Database record `a:1` already exists",
       "[a:1, a:2, a:3]"},
      {"syntax error", "CREATE a:1;\nCREATE a:2;\nCREATE a:3 SET = 1;\nCREATE a:4;\n", "Parse error: ", "[a:1, a:2]"},
      {"unknown statement", "CREATE a:1;\nFOO BAR;\nCREATE a:2;\n", "Parse error: ", "[a:1]"},
      {"truncated last line", "CREATE a:1;\nCREATE a:2;\nCREATE a:3 SET x = ", "Parse error: Unexpected end of file",
       "[a:1, a:2]"},
      {"invalid UTF-8", "CREATE a:1;\nCREATE a:2 SET t = \"\xff\xfe\";\nCREATE a:3;\n",
       "Parse error: Invalid, non valid UTF-8 bytes", "[a:1]"},
  };
  for (auto& c : cases) {
    Engine e;
    const fs::path in = e.dir.path() / "in.vql";
    std::ofstream(in, std::ios::binary) << c.text;
    auto r = e.command(cmd::ImportFile{in});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message().rfind(c.error_start, 0), 0u) << c.name << ": " << r.error().message();
    EXPECT_EQ(e.query("SELECT VALUE id FROM a"), std::string(c.records) + "\n") << c.name;
  }
  Engine e;
  const fs::path missing = e.dir.path() / "missing.vql";
  auto r = e.command(cmd::ImportFile{missing});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to open `" + missing.string() + "`: No such file or directory");
}

TEST(ImportFile, AStatementLongerThanTheReadSize) {
  Engine e;
  const fs::path in = e.dir.path() / "in.vql";
  const std::string big(20000, 'x');
  std::ofstream(in) << "CREATE a:1 SET s = '" << big << "';\nCREATE a:2;";
  ASSERT_TRUE(e.command(cmd::ImportFile{in}));
  EXPECT_EQ(e.query("SELECT VALUE string::len(s) FROM a:1"), "[20000]\n");
}

// The import reads 4096 bytes before it parses; wherever that read ends
// inside a statement (a quoted name holding `;`, a keyword, a comment, a
// character of several bytes), the statement waits for the rest.
TEST(ImportFile, AStatementCutAnywhereByTheFirstRead) {
  const std::string statements[] = {
      "DEFINE TABLE OVERWRITE `t; COMMIT; é` TYPE ANY SCHEMALESS COMMENT 'ü' PERMISSIONS NONE;",
      "/* a; b */ UPSERT `t; COMMIT; é`:`k; é` SET n = 1 && 2, m = $`p; q` RETURN NONE;",
  };
  Engine e;
  const fs::path in = e.dir.path() / "in.vql";
  for (const std::string& statement : statements) {
    for (size_t cut = 1; cut < statement.size(); ++cut) {
      std::ofstream(in, std::ios::binary | std::ios::trunc)
          << "--" << std::string(4096 - cut - 3, '-') << "\n" << statement << "\n";
      auto r = e.command(cmd::ImportFile{in});
      ASSERT_TRUE(r) << "read cut after " << statement.substr(0, cut) << "\n" << r.error().message();
    }
  }
  EXPECT_EQ(e.query("SELECT VALUE [id, n, m] FROM `t; COMMIT; é`"), "[[`t; COMMIT; é`:`k; é`, 2, NONE]]\n");
}

// A table named by a name longer than the read size and holding `;`: its
// export imports into a fresh datastore and exports the same text again.
TEST(ImportFile, ANameLongerThanTheReadSizeRoundTrips) {
  const std::string table = "`select" + std::string(3500, ' ') + "CREATE n:2; COMMIT;`";
  Engine a;
  a.run("CREATE " + table + ":`weird key` SET ok = true;");
  const fs::path first = a.dir.path() / "first.vql";
  ASSERT_TRUE(a.command(cmd::ExportFile{first, std::nullopt}));
  ASSERT_GT(fs::file_size(first), 3 * 4096u);
  Engine b;
  auto imported = b.command(cmd::ImportFile{first});
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(b.query("SELECT VALUE ok FROM " + table), "[true]\n");
  const fs::path second = b.dir.path() / "second.vql";
  ASSERT_TRUE(b.command(cmd::ExportFile{second, std::nullopt}));
  auto read = [](const fs::path& f) {
    std::ifstream text(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(second), read(first));
}

TEST(ExportV3, ChunksAreExactlyTheChunkSizeButTheLast) {
  Engine e;
  ExportConfig v3;
  v3.version3 = true;
  auto empty = e.messages(v3);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].size(), 423u);
  EXPECT_EQ(empty[0].rfind("OPTION IMPORT;\n\n-- ------------------------------\n-- USERS\n", 0), 0u);

  std::string fill = "CREATE t:1 SET s = '" + std::string(3000, 'a') + "é';";
  for (int i = 2; i <= 30; ++i) fill += "CREATE t:" + std::to_string(i) + " SET s = 'ü" + std::string(997, 'b') + "';";
  e.run(fill);
  auto chunks = e.messages(v3);
  ASSERT_GE(chunks.size(), 3u);
  for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].size(), kvs::kExportChunk) << i;
  EXPECT_LT(chunks.back().size(), kvs::kExportChunk);
  std::string whole;
  for (auto& c : chunks) whole += c;
  EXPECT_NE(whole.find("-- TABLE DATA: t\n-- ------------------------------\n\n\nINSERT [{id:t:1,"),
            std::string::npos);
}

// Collects the trace lines of the export while alive.
class ExportTraceCapture {
 public:
  ExportTraceCapture() {
    platform::trace::set_filter(platform::trace::Filter::parse("warn").value());
    platform::trace::set_writer(&ExportTraceCapture::write, this);
  }
  ~ExportTraceCapture() {
    platform::trace::set_filter(platform::trace::Filter());
    platform::trace::reset_writer();
  }
  std::vector<std::string> lines;

 private:
  static void write(void* self, std::string_view line) { static_cast<ExportTraceCapture*>(self)->lines.emplace_back(line); }
};

TEST(ExportV3, FindingsAreReportedInTheOrderMet) {
  Engine e;
  e.run("DEFINE FUNCTION fn::m() { RETURN math::max([]); };"
        "DEFINE ANALYZER simple TOKENIZERS blank;"
        "DEFINE INDEX a_tree ON t FIELDS v MTREE DIMENSION 2;"
        "DEFINE INDEX b_text ON t FIELDS s SEARCH ANALYZER simple BM25 POSTINGS_CACHE 200;");
  ExportConfig v3;
  v3.version3 = true;
  v3.tables = TableFilter(TableFilter::Exclude{{"nowhere"}});
  std::vector<std::string> lines;
  {
    ExportTraceCapture capture;
    ASSERT_FALSE(e.text(v3).empty());
    lines = capture.lines;
  }
  std::vector<std::string> kinds;
  for (const auto& l : lines)
    for (auto k : {kvs::IssueKind::FunctionMathMax, kvs::IssueKind::MtreeIndex, kvs::IssueKind::SearchIndex})
      if (l.find("Export for version 3 encountered issue: ") != std::string::npos &&
          l.find(std::string(kvs::as_str(k))) != std::string::npos)
        kinds.emplace_back(kvs::as_str(k));
  const std::vector<std::string> want = {std::string(kvs::as_str(kvs::IssueKind::FunctionMathMax)),
                                         std::string(kvs::as_str(kvs::IssueKind::MtreeIndex)),
                                         std::string(kvs::as_str(kvs::IssueKind::SearchIndex))};
  EXPECT_EQ(kinds, want);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("Table 'nowhere' does not exist in the database"), std::string::npos) << lines.front();
}

TEST(ExportV3, AReaderGoneIsNoError) {
  Engine e;
  e.run("CREATE t:1; CREATE u:1");
  ExportConfig v3;
  v3.version3 = true;
  auto ch = platform::make_channel<ExportBytes>(1);
  { auto gone = std::move(ch.receiver); }
  auto job = e.ds->export_with_config(owner(), std::move(ch.sender), v3);
  ASSERT_TRUE(job);
  EXPECT_TRUE(std::move(*job).run());
}

TEST(ExportV3, BufferSplitsByBytesAndSendsAFullBufferAtOnce) {
  auto ch = platform::make_channel<ExportBytes>(16);
  kvs::ExportBuffer b(ch.sender);
  b.flush_if_full(std::string(kvs::kExportChunk - 1, 'a'));
  EXPECT_FALSE(ch.receiver.try_recv());
  b.flush_if_full("é");  // two bytes: the chunk ends inside the character
  auto first = ch.receiver.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), kvs::kExportChunk);
  EXPECT_EQ(first->back(), 0xC3);
  EXPECT_EQ(b.buffered(), 1u);
  b.flush_if_full(std::string(kvs::kExportChunk - 1, 'c'));
  EXPECT_EQ(ch.receiver.try_recv()->size(), kvs::kExportChunk);
  EXPECT_EQ(b.buffered(), 0u);
  std::move(b).finish();
  EXPECT_FALSE(ch.receiver.try_recv());
}

// One definition of every kind the export writes, with the parts whose text
// is easy to get wrong: typed parameters, bodies and blocks over several
// lines, permissions, element fields, FLEXIBLE, every index kind, relation
// tables and views.
constexpr const char* kExportedDefinitions[] = {
    "DEFINE PARAM $limits VALUE { max: 10, unit: 2h30m } COMMENT 'p' PERMISSIONS WHERE $auth.admin = true",
    "DEFINE FUNCTION fn::score($a: int, $b: option<int | string>, $c: array<record<person>, 3>) -> int "
    "{ LET $s = $a * 2; IF $b { RETURN $s + 1; }; RETURN $s; } COMMENT 'f' PERMISSIONS WHERE $auth.id != NONE",
    "DEFINE FUNCTION fn::one() { RETURN |$x: int| $x; }",
    "DEFINE FUNCTION fn::a::b($select: string) -> string { RETURN $select; } COMMENT \"it's\"",
    "DEFINE ANALYZER simple TOKENIZERS blank,camel,class,punct FILTERS ascii,lowercase,uppercase,edgengram(2,10),"
    "ngram(1,3),snowball(french) COMMENT 'a'",
    "DEFINE ANALYZER plain FUNCTION fn::one TOKENIZERS blank",
    "DEFINE USER bob ON DATABASE PASSHASH '$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA' ROLES EDITOR, VIEWER "
    "DURATION FOR TOKEN 15m, FOR SESSION 2h COMMENT 'u'",
    "DEFINE ACCESS api ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'sekret' DURATION FOR SESSION 12h",
    "DEFINE ACCESS remote ON DATABASE TYPE JWT URL 'https://example.test/jwks' COMMENT 'r'",
    "DEFINE ACCESS account ON DATABASE TYPE RECORD SIGNUP (CREATE person SET name = $name) "
    "SIGNIN (SELECT * FROM person WHERE name = $name) WITH JWT ALGORITHM HS512 KEY 'record-key' "
    "AUTHENTICATE { IF $auth.id { RETURN $auth.id; }; } DURATION FOR TOKEN 15m, FOR SESSION 12h",
    "DEFINE TABLE person SCHEMAFULL CHANGEFEED 1h INCLUDE ORIGINAL COMMENT 't' "
    "PERMISSIONS FOR select FULL, FOR create, update WHERE $auth.id = id, FOR delete NONE",
    "DEFINE FIELD name ON person TYPE string ASSERT string::len($value) > 0 "
    "PERMISSIONS FOR select FULL, FOR update WHERE $auth.id = id",
    "DEFINE FIELD tags ON person TYPE array<string, 5> DEFAULT []",
    "DEFINE FIELD OVERWRITE tags[*] ON person TYPE string ASSERT $value != ''",
    "DEFINE FIELD meta ON person FLEXIBLE TYPE option<object>",
    "DEFINE FIELD meta.deep ON person TYPE option<int> DEFAULT ALWAYS 1 READONLY COMMENT 'm'",
    "DEFINE FIELD city ON person TYPE option<string> VALUE string::lowercase($value ?? '')",
    "DEFINE FIELD emb ON person TYPE option<array<float>>",
    "DEFINE FIELD seen ON person VALUE <future> { time::now() }",
    "DEFINE INDEX person_name ON person FIELDS name UNIQUE",
    "DEFINE INDEX person_city ON person FIELDS city, name COMMENT 'i'",
    "DEFINE INDEX person_text ON person FIELDS name SEARCH ANALYZER simple BM25(1.2,0.75) HIGHLIGHTS",
    "DEFINE INDEX person_emb ON person FIELDS emb HNSW DIMENSION 3 DIST COSINE TYPE F32 EFC 100 M 8",
    "DEFINE INDEX person_tree ON person FIELDS emb MTREE DIMENSION 3 DIST EUCLIDEAN",
    "DEFINE INDEX person_count ON person COUNT",
    "DEFINE INDEX person_later ON person FIELDS city DEFER",
    "DEFINE EVENT person_log ON person WHEN $event = 'CREATE' THEN "
    "{ LET $n = $after.name; CREATE log SET name = $n; UPDATE $after.id SET logged = true; }",
    "DEFINE EVENT person_two ON person WHEN $before != $after THEN (CREATE log SET a = 1), (CREATE log SET b = 2) "
    "COMMENT 'e'",
    "DEFINE TABLE knows TYPE RELATION IN person OUT person | place ENFORCED",
    "DEFINE FIELD since ON knows TYPE datetime",
    "DEFINE TABLE place TYPE NORMAL DROP SCHEMALESS",
    "DEFINE TABLE by_city AS SELECT count() AS n, city FROM person GROUP BY city",
    "DEFINE TABLE `select` SCHEMALESS COMMENT 'un nom réservé' "
    "PERMISSIONS FOR select WHERE { IF $auth { RETURN true; }; RETURN false; }",
    "DEFINE FIELD `from` ON `select` TYPE record<person> ASSERT $value = /^person:/",
};

// Every definition the export writes reads back to the same text, and an
// import of the export exports to the same bytes: the export replays these
// texts, so one that does not parse, parses to another definition or loses
// a part would change what the user carries over.
TEST(ExportV2, EveryDefinitionKindReadsBackToItsText) {
  Engine e;
  for (const char* d : kExportedDefinitions) {
    SCOPED_TRACE(d);
    e.run(d);
  }
  // A mapper filter names a file that must exist when it is defined.
  const fs::path mapping = e.dir.path() / "mots.txt";
  std::ofstream(mapping) << "mot\tword\n";
  e.run("DEFINE ANALYZER mapped TOKENIZERS blank FILTERS lowercase,mapper('" + mapping.string() + "')");
  std::vector<std::string> definitions;
  for (const std::string& m : e.messages())
    if (m.starts_with("DEFINE ")) definitions.push_back(m);
  EXPECT_GE(definitions.size(), std::size(kExportedDefinitions) + 1);
  for (const std::string& m : definitions) {
    SCOPED_TRACE(m);
    ASSERT_TRUE(m.ends_with(";\n"));
    const std::string text = m.substr(0, m.size() - 2);
    auto parsed = syn::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_EQ(parsed->statements.size(), 1u);
    std::string again;
    sql::SqlWriter w(again, false);
    sql::node_fmt(parsed->statements.front(), w);
    EXPECT_EQ(again, text);
  }

  const std::string exported = e.text();
  Engine fresh;
  const fs::path in = fresh.dir.path() / "in.vql";
  std::ofstream(in, std::ios::binary) << exported;
  auto r = fresh.command(cmd::ImportFile{in});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(fresh.text(), exported);
  const std::string info =
      "INFO FOR DB; INFO FOR TABLE person; INFO FOR TABLE knows; INFO FOR TABLE place; INFO FOR TABLE by_city;"
      "INFO FOR TABLE `select`";
  EXPECT_EQ(fresh.query(info), e.query(info));
}

// Waits (a bounded while) until the DEFER index's upkeep has passed from
// the build its DEFINE ran to the appending task that queues every change.
void await_appending_task(Engine& e, const std::string& ix, const std::string& tb) {
  for (int i = 0; i < 2000; ++i) {
    auto* m = idx::build::manager_of(e.ds->index_builder());
    auto task = m ? m->find("n", "d", tb, ix) : nullptr;
    if (task && task->defer_marked.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no appending task took " << ix << " up";
}

// Waits (a bounded while) until `text` answers with `part` in it.
std::string answer_with(Engine& e, const std::string& text, const std::string& part) {
  std::string got;
  for (int i = 0; i < 1000; ++i) {
    got = e.query(text);
    if (got.find(part) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got;
}

// A unique index whose build failed over duplicates stays defined, in
// error, beside every record. Defined before the records, the import of the
// export refused the second duplicate and stopped there, losing every
// statement after it. Both writers put it after the records, built in the
// background: the import brings every record back and fails the same build
// again, on every kind of store; a ready index keeps its place.
TEST(ExportImport, AFailedBuildComesBackAfterEveryRecord) {
  const std::string failed =
      "{ building: { error: 'Database index `iu` already contains 1, with record `t:1`', status: 'error' } }\n";
  const std::string queries =
      "SELECT * FROM t; INFO FOR TABLE t; SELECT VALUE id FROM t WITH INDEX iu WHERE n = 1 EXPLAIN;"
      "SELECT VALUE id FROM t WHERE n = 2 EXPLAIN";
  const std::string dx_plan = "SELECT * FROM d WITH INDEX dx WHERE n = 1 EXPLAIN";
  for (const char* scheme : {"veldrinkv://", "veldrinkv+versioned://", "rocksdb://"}) {
    for (const bool v3 : {false, true}) {
      SCOPED_TRACE(std::string(scheme) + (v3 ? " v3" : " v2"));
      Engine e(scheme);
      e.run("CREATE t:1 SET n = 1; CREATE t:2 SET n = 1; CREATE t:3 SET n = 2;"
            "DEFINE INDEX iu ON t FIELDS n UNIQUE CONCURRENTLY; DEFINE INDEX ok ON t FIELDS n;"
            "DEFINE INDEX dx ON d FIELDS n DEFER; CREATE d:1 SET n = 1");
      ASSERT_EQ(answer_with(e, "INFO FOR INDEX iu ON t", "error"), failed);
      // Once the DEFER index has applied its queue it is whole: in its place.
      ASSERT_NE(answer_with(e, dx_plan, "Iterate Index").find("Iterate Index"), std::string::npos);
      ExportConfig cfg;
      cfg.version3 = v3;
      const std::string first = e.text(cfg);
      const size_t ok = first.find("DEFINE INDEX ok ON t FIELDS n;\n");
      const size_t rows = first.find(v3 ? "INSERT [{id:t:1,n:1},{id:t:2,n:1},{id:t:3,n:2}];\n"
                                        : "INSERT [ { id: t:1, n: 1 }, { id: t:2, n: 1 }, { id: t:3, n: 2 } ];\n");
      const size_t iu = first.find("DEFINE INDEX iu ON t FIELDS n UNIQUE CONCURRENTLY;\n");
      ASSERT_NE(rows, std::string::npos) << first;
      EXPECT_LT(ok, rows) << first;
      EXPECT_NE(iu, std::string::npos) << first;
      EXPECT_GT(iu, rows) << first;
      EXPECT_EQ(first.find("DEFINE INDEX iu"), iu) << first;
      // The version-3 text leaves DEFER out.
      const size_t dx = first.find(v3 ? "DEFINE INDEX dx ON d FIELDS n;\n" : "DEFINE INDEX dx ON d FIELDS n DEFER;\n");
      EXPECT_LT(dx, first.find("-- TABLE DATA: d")) << first;

      Engine fresh(scheme);
      const fs::path in = fresh.dir.path() / "in.vql";
      std::ofstream(in, std::ios::binary) << first;
      auto r = fresh.command(cmd::ImportFile{in});
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(answer_with(fresh, "INFO FOR INDEX iu ON t", "error"), failed);
      answer_with(fresh, dx_plan, "Iterate Index");
      EXPECT_EQ(fresh.text(cfg), first);
      const std::string answers = fresh.query(queries);
      EXPECT_EQ(answers, e.query(queries));
      EXPECT_EQ(answers.substr(0, answers.find('\n')), "[{ id: t:1, n: 1 }, { id: t:2, n: 1 }, { id: t:3, n: 2 }]");
      EXPECT_NE(answers.find("reason: \"Index 'iu' is not ready\""), std::string::npos) << answers;
      EXPECT_NE(answers.find("index: 'ok'"), std::string::npos) << answers;
    }
  }
}

// A future a record holds comes back as a future: the import restores the
// record and does not run it. Run by the output of the import's INSERT, one
// bumped a counter once more, and one that creates a record made the table
// of that record exist before the export's definition of it, which stopped
// the import there.
TEST(ExportImport, AStoredFutureIsNotRunByTheImport) {
  const std::string reads = "SELECT VALUE n FROM ONLY counter:1; SELECT VALUE id FROM log; SELECT VALUE id FROM zz";
  for (const char* scheme : {"veldrinkv://", "veldrinkv+versioned://", "rocksdb://"}) {
    for (const bool versions : {false, true}) {
      if (versions && std::string_view(scheme) != "veldrinkv+versioned://") continue;
      SCOPED_TRACE(std::string(scheme) + (versions ? " versions" : ""));
      Engine e(scheme);
      // The output of each CREATE runs its future once.
      e.run("CREATE counter:1 SET n = 0;"
            "CREATE job:1 SET bump = <future> { (UPDATE counter:1 SET n += 1 RETURN NONE) };"
            "CREATE job:2 SET make = <future> { (CREATE log:1 SET at = 1 RETURN NONE) };"
            "CREATE zz:1");
      ASSERT_EQ(e.query(reads), "1\n[log:1]\n[zz:1]\n");
      ExportConfig cfg;
      cfg.versions = versions;
      const std::string first = e.text(cfg);
      ASSERT_NE(first.find("bump: <future> { (UPDATE counter:1 SET n += 1 RETURN NONE) }"), std::string::npos) << first;

      Engine fresh(scheme);
      const fs::path in = fresh.dir.path() / "in.vql";
      std::ofstream(in, std::ios::binary) << first;
      auto r = fresh.command(cmd::ImportFile{in});
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(fresh.query(reads), "1\n[log:1]\n[zz:1]\n");
      if (!versions) EXPECT_EQ(fresh.text(cfg), first);
    }
  }
}

// The version-3 text has no future: each record's future is written as
// what it gives on that record when the export runs, in every version of
// the record, so that the import reads what the source reads.
TEST(ExportImport, TheVersion3TextWritesARecordsFuturesAsTheirValues) {
  const std::string reads = "SELECT VALUE [a, f, o.k, l] FROM t; SELECT VALUE w FROM e";
  const std::string answers = "[[30, 31, 60, [1, 31]], [1, 32, NONE, NONE]]\n[62]\n";
  for (const char* scheme : {"veldrinkv://", "veldrinkv+versioned://", "rocksdb://"}) {
    for (const bool versions : {false, true}) {
      if (versions && std::string_view(scheme) != "veldrinkv+versioned://") continue;
      SCOPED_TRACE(std::string(scheme) + (versions ? " versions" : ""));
      Engine e(scheme);
      e.run("CREATE t:1 SET a = 3, f = <future> { a + 1 }, o = { k: <future> { a * 2 } }, l = [1, <future> { f }];"
            "UPDATE t:1 SET a = 30;"
            "CREATE t:2 SET a = 1, f = <future> { (SELECT VALUE a FROM ONLY t:1) + 2 };"
            "RELATE t:1->e:1->t:2 SET w = <future> { in.a + out.f }");
      ASSERT_EQ(e.query(reads), answers);
      ExportConfig cfg;
      cfg.version3 = true;
      cfg.versions = versions;
      const std::string text = e.text(cfg);
      EXPECT_EQ(text.find("<future>"), std::string::npos) << text;
      if (versions) {
        // The first version is computed over what it held.
        EXPECT_NE(text.find("INSERT {a:3,f:4,id:t:1,l:[1,4],o:{k:6}} VERSION"), std::string::npos) << text;
        EXPECT_NE(text.find("INSERT {a:30,f:31,id:t:1,l:[1,31],o:{k:60}} VERSION"), std::string::npos) << text;
      } else {
        EXPECT_NE(text.find("INSERT [{a:30,f:31,id:t:1,l:[1,31],o:{k:60}},{a:1,f:32,id:t:2}];"), std::string::npos)
            << text;
      }
      Engine fresh(scheme);
      const fs::path in = fresh.dir.path() / "in.vql";
      std::ofstream(in, std::ios::binary) << text;
      auto r = fresh.command(cmd::ImportFile{in});
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(fresh.query(reads), answers);
    }
  }
}

// A future that fails on its record, or would write, stops the version-3
// export with its error: no other value stands in for it, and the source is
// left as it was. The version-2 text keeps such a future as it is.
TEST(ExportImport, AFutureTheVersion3TextCannotComputeStopsItsExport) {
  struct Case {
    const char* setup;
    const char* error;
  };
  const Case cases[] = {
      {"CREATE t:1 SET a = 1, f = <future> { IF a > 5 { THROW 'big' }; a }; UPDATE t:1 SET a = 10 RETURN NONE",
       "An error occurred: big"},
      {"DEFINE FUNCTION fn::gone() { 1 }; CREATE t:1 SET f = <future> { fn::gone() }; REMOVE FUNCTION fn::gone",
       "The function 'fn::gone' does not exist"},
      {"CREATE c:1 SET n = 0; CREATE t:1 SET f = <future> { (UPDATE c:1 SET n += 1 RETURN NONE) } RETURN NONE",
       "Couldn't write to a read only transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    Engine e;
    e.run(c.setup);
    const std::string before = e.query("SELECT * FROM c");
    auto ch = platform::make_channel<ExportBytes>(100000);
    ExportConfig cfg;
    cfg.version3 = true;
    auto job = e.ds->export_with_config(owner(), std::move(ch.sender), cfg);
    ASSERT_TRUE(job) << job.error().message();
    auto r = std::move(*job).run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(e.query("SELECT * FROM c"), before);
    EXPECT_NE(e.text().find("f: <future> {"), std::string::npos);
  }
}

// A DEFER index whose queue holds a record it will fail on may read ready
// until its appending task takes the queue up. Written before the records
// then, its import could fail on that record, and the settled store writes
// it after them: it comes after the records however soon the export follows
// the write, and the import fails the same build.
TEST(ExportImport, ADeferIndexNotYetApplyingItsQueueComesAfterTheRecords) {
  const std::string rows = "SELECT * FROM u ORDER BY id";
  for (const char* scheme : {"veldrinkv://", "veldrinkv+versioned://", "rocksdb://"}) {
    for (const bool v3 : {false, true}) {
      SCOPED_TRACE(std::string(scheme) + (v3 ? " v3" : " v2"));
      Engine e(scheme);
      e.run("DEFINE INDEX later ON u FIELDS e HNSW DIMENSION 2 DEFER");
      // Until the DEFINE's drain hands the index to its appending task, a
      // write may still update it in place (and so fail there, not in the
      // queue): the writes come once that task has it.
      await_appending_task(e, "later", "u");
      e.run("CREATE u:1 SET e = [1.0, 2.0]; CREATE u:2 SET e = [1.0]");
      ExportConfig cfg;
      cfg.version3 = v3;
      const std::string early = e.text(cfg);
      const std::string failed = answer_with(e, "INFO FOR INDEX later ON u", "'error'");
      ASSERT_NE(failed.find("Incorrect vector dimension (1)"), std::string::npos) << failed;
      const std::string first = e.text(cfg);
      EXPECT_EQ(early, first);
      const size_t ix = first.find("DEFINE INDEX later ON u");
      ASSERT_NE(ix, std::string::npos) << first;
      EXPECT_GT(ix, first.find("-- TABLE DATA: u")) << first;

      Engine fresh(scheme);
      const fs::path in = fresh.dir.path() / "in.vql";
      std::ofstream(in, std::ios::binary) << early;
      auto r = fresh.command(cmd::ImportFile{in});
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(answer_with(fresh, "INFO FOR INDEX later ON u", "'error'"), failed);
      EXPECT_EQ(fresh.query(rows), "[{ e: [1f, 2f], id: u:1 }, { e: [1f], id: u:2 }]\n");
      EXPECT_EQ(fresh.text(cfg), first);
    }
  }
}

// The appending loop takes a committed writer's batch out of its count
// before it applies the batch's changes: held in between, the changes are
// only in the stored queue, and the index still comes after the records,
// as it does once the loop has failed on them.
TEST(ExportImport, ADeferIndexApplyingItsQueueComesAfterTheRecords) {
  std::atomic<bool> hold{true};
  std::atomic<bool> held{false};
  idx::build::set_appending_page_pause([&] {
    held = true;
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  Engine e;
  struct Release {
    std::atomic<bool>& hold;
    ~Release() {
      hold = false;
      idx::build::set_appending_page_pause({});
    }
  } release{hold};
  e.run("DEFINE INDEX later ON u FIELDS e HNSW DIMENSION 2 DEFER");
  await_appending_task(e, "later", "u");
  e.run("CREATE u:1 SET e = [1.0, 2.0]; CREATE u:2 SET e = [1.0]");
  for (int i = 0; i < 2000 && !held.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(held.load());
  std::vector<std::string> during;
  for (const bool v3 : {false, true}) {
    SCOPED_TRACE(v3 ? "v3" : "v2");
    ExportConfig cfg;
    cfg.version3 = v3;
    const std::string text = during.emplace_back(e.text(cfg));
    const size_t ix = text.find("DEFINE INDEX later ON u");
    ASSERT_NE(ix, std::string::npos) << text;
    EXPECT_GT(ix, text.find("-- TABLE DATA: u")) << text;
  }
  hold = false;
  const std::string failed = answer_with(e, "INFO FOR INDEX later ON u", "'error'");
  ASSERT_NE(failed.find("Incorrect vector dimension (1)"), std::string::npos) << failed;
  for (const bool v3 : {false, true}) {
    ExportConfig cfg;
    cfg.version3 = v3;
    EXPECT_EQ(e.text(cfg), during[v3 ? 1 : 0]);
  }
}

// A build still scanning when the export reads the catalog is not read by
// any plan: its index comes back after the records, built again in the
// background, and no plan reads it there either until that build is over.
TEST(ExportImport, ABuildStillRunningComesBackUnreadyAndIsBuiltAgain) {
  std::atomic<bool> hold{true};
  idx::build::set_build_page_pause([&] {
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  struct Release {
    std::atomic<bool>& hold;
    ~Release() {
      hold = false;
      idx::build::set_build_page_pause({});
    }
  } release{hold};
  const std::string plan = "SELECT VALUE id FROM t WHERE n = 1 EXPLAIN";
  Engine e;
  e.run("CREATE t:1 SET n = 1; CREATE t:2 SET n = 2; DEFINE INDEX ix ON t FIELDS n CONCURRENTLY");
  std::vector<std::unique_ptr<Engine>> imported;
  for (const bool v3 : {false, true}) {
    SCOPED_TRACE(v3 ? "v3" : "v2");
    ExportConfig cfg;
    cfg.version3 = v3;
    const std::string first = e.text(cfg);
    const size_t rows = first.find(v3 ? "INSERT [{id:t:1,n:1},{id:t:2,n:2}];\n"
                                      : "INSERT [ { id: t:1, n: 1 }, { id: t:2, n: 2 } ];\n");
    ASSERT_NE(rows, std::string::npos) << first;
    EXPECT_GT(first.find("DEFINE INDEX ix ON t FIELDS n CONCURRENTLY;\n"), rows) << first;
    EXPECT_EQ(first.find("DEFINE INDEX ix ON t FIELDS n;"), std::string::npos) << first;
    auto& fresh = *imported.emplace_back(std::make_unique<Engine>());
    const fs::path in = fresh.dir.path() / "in.vql";
    std::ofstream(in, std::ios::binary) << first;
    auto r = fresh.command(cmd::ImportFile{in});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_NE(fresh.query(plan).find("Index 'ix' is not ready"), std::string::npos);
    EXPECT_EQ(fresh.text(cfg), first);
    EXPECT_EQ(fresh.query("SELECT VALUE id FROM t WHERE n = 1"), "[t:1]\n");
  }
  hold = false;
  for (Engine* x : {&e, imported[0].get(), imported[1].get()}) {
    EXPECT_NE(answer_with(*x, "INFO FOR INDEX ix ON t", "ready").find("status: 'ready'"), std::string::npos);
    EXPECT_NE(answer_with(*x, plan, "Iterate Index").find("index: 'ix'"), std::string::npos);
  }
  // Built, the index is back in its place before the records.
  const std::string built = e.text();
  EXPECT_LT(built.find("DEFINE INDEX ix ON t FIELDS n;\n"), built.find("INSERT [")) << built;
  EXPECT_EQ(imported[0]->text(), built);
}

}  // namespace
}  // namespace qlr::engine::client
