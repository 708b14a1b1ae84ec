// vql-run: runs a VeldrinQL file as one query on a fresh datastore and
// prints one line per response, so that the language can be tested as data
// (tests/vql/<area>/NAME.vql beside the exact expected NAME.out).
//
//   vql-run [--endpoint memory|veldrinkv://DIR|veldrinkv+versioned://DIR|rocksdb://DIR] [OPTIONS] FILE|-
//   vql-run [--endpoint ...] [OPTIONS] --check FILE.vql
//
// OPTIONS: --allow-experimental all|NAME[,NAME...] (record_references,
// bearer_access, define_api) allows experimental syntax; --shortcuts off
// runs every query the long way (the datastore's shortcut groups off), for
// the same expected output. --verify prints every statement the file holds,
// reads the text back and compares the trees, and after each stretch of
// the file does the same with the statements of the database's export
// (definitions as they were stored, records with what they hold); each
// mismatch goes to the standard error and fails the run. --versioned opens
// the memory or VeldrinKV store as one that keeps versions (as
// veldrinkv+versioned://), for reads and writes at a VERSION. A file whose
// first line reads "-- vql-run: OPTIONS" runs with those options as well,
// so that a test case carries what it needs. A later line
// "-- vql-run: as record RID" runs the rest of the file as the record user
// RID of namespace and database "test" (for permissions), and
// "-- vql-run: as owner" returns to the root owner the file starts as.
//
// --import IN loads IN through the client's ImportFile before FILE runs
// (a failure prints "ERR " and its message and exits with 1); --export OUT
// and --export-v3 OUT write the version-2 and version-3 exports of
// database test/test through the client's ExportFile once FILE has run.
// With --check an export is compared with OUT instead of written to it. In
// a first-line directive these paths are relative to FILE's folder.
//
// Each response prints "OK " and the result's compact text, or "ERR " and
// the error's message; nothing else goes to the standard output. The exit
// code is 0 once the file has run, 1 when the file cannot be read or the
// datastore cannot be opened, when --verify finds a mismatch, or (without
// --check) when the file does not parse: its parse error prints as its
// answer and no export is written. With --check the code is 1 when the
// output or an export differs; a file that does not parse writes no export,
// so an export it should compare with differs.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/client/router.h"
#include "engine/cnf/capabilities.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/syntax/level.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/big_stack.h"
#include "engine/syn/entry.h"
#include "tools/vql_verify.h"

namespace {

using namespace qlr::engine;

int usage() {
  std::cerr << "usage: vql-run [--endpoint memory|veldrinkv://DIR|veldrinkv+versioned://DIR|rocksdb://DIR]"
               " [--allow-experimental all|NAME[,NAME...]] [--shortcuts on|off] [--versioned] [--import IN]"
               " [--export OUT] [--export-v3 OUT] [--verify]"
               " [--check] FILE|-\n";
  return 1;
}

struct RunOptions {
  std::optional<cnf::Targets<cnf::ExperimentalTarget>> experimental;
  std::optional<std::filesystem::path> import_in;
  std::optional<std::filesystem::path> export_out;
  std::optional<std::filesystem::path> export_v3_out;
  bool shortcuts_off = false;
  std::filesystem::path base;  // where relative paths of a directive start
  bool versioned = false;
  bool verify = false;
};

std::optional<cnf::Targets<cnf::ExperimentalTarget>> experimental_targets(const std::string& list) {
  if (list == "all") return cnf::Targets<cnf::ExperimentalTarget>::all();
  std::vector<cnf::ExperimentalTarget> targets;
  std::stringstream ss(list);
  std::string name;
  while (std::getline(ss, name, ',')) {
    bool known = false;
    for (auto t : {cnf::ExperimentalTarget::RecordReferences, cnf::ExperimentalTarget::BearerAccess,
                   cnf::ExperimentalTarget::DefineApi}) {
      if (name == cnf::experimental_target_text(t)) {
        targets.push_back(t);
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  if (targets.empty()) return std::nullopt;
  return cnf::Targets<cnf::ExperimentalTarget>::some(std::move(targets));
}

// Takes the run option at args[i] (and its value); false when args[i] is
// not one or its value is wrong.
bool take_run_option(const std::vector<std::string>& args, size_t& i, RunOptions& opts) {
  if (args[i] == "--allow-experimental" && i + 1 < args.size()) {
    auto targets = experimental_targets(args[++i]);
    if (!targets) return false;
    opts.experimental = std::move(*targets);
    return true;
  }
  if (args[i] == "--shortcuts" && i + 1 < args.size() && (args[i + 1] == "on" || args[i + 1] == "off")) {
    opts.shortcuts_off = args[++i] == "off";
    return true;
  }
  if (args[i] == "--versioned") {
    opts.versioned = true;
    return true;
  }
  if (args[i] == "--verify") {
    opts.verify = true;
    return true;
  }
  struct PathOption {
    std::string_view name;
    std::optional<std::filesystem::path> RunOptions::*field;
  };
  for (auto [name, field] : {PathOption{"--import", &RunOptions::import_in},
                             PathOption{"--export", &RunOptions::export_out},
                             PathOption{"--export-v3", &RunOptions::export_v3_out}}) {
    if (args[i] != name || i + 1 >= args.size()) continue;
    std::filesystem::path p(args[++i]);
    opts.*field = p.is_relative() ? opts.base / p : p;
    return true;
  }
  return false;
}

std::string one_line(const std::string& message);
std::vector<std::string> split_lines(const std::string& text);
std::optional<std::string> read_all(const std::string& path);
dbs::Session owner_session();

constexpr std::string_view kDirective = "-- vql-run:";

std::string command_error(const client::ClientResult<client::RouterResponse>& r);

// The options of a first line "-- vql-run: OPTIONS"; false when they do
// not read.
bool file_options(const std::string& text, RunOptions& opts) {
  if (!text.starts_with(kDirective)) return true;
  std::stringstream line(text.substr(kDirective.size(), text.find('\n') - kDirective.size()));
  std::vector<std::string> args;
  for (std::string a; line >> a;) args.push_back(a);
  for (size_t i = 0; i < args.size(); ++i)
    if (!take_run_option(args, i, opts)) return false;
  return true;
}

// The answer of one client command, "" on success.
std::string command_error(const client::ClientResult<client::RouterResponse>& r) {
  return r ? std::string() : one_line(r.error().message());
}

// Writes the export of test/test to `out`, or with `check` compares it
// with `out`; false (with a message on the standard error) when it fails
// or differs.
bool export_database(const std::shared_ptr<const kvs::KvDatastore>& ds, const std::filesystem::path& out,
                     bool version3, bool check, const std::filesystem::path& scratch) {
  client::ConnectionState st;
  st.session = owner_session();
  const std::filesystem::path target = check ? scratch / (version3 ? "export-v3.vql" : "export.vql") : out;
  kvs::ExportConfig config;
  config.version3 = version3;
  auto r = client::dispatch_command(client::cmd::ExportFile{target, config}, ds, st);
  if (!r) {
    std::cerr << "vql-run: export failed: " << command_error(r) << "\n";
    return false;
  }
  if (!check) return true;
  auto want = read_all(out.string());
  auto got = read_all(target.string());
  if (want && got && *want == *got) return true;
  std::cout << "export " << out.string() << (want ? " differs" : " cannot be read") << "\n";
  if (want && got) {
    auto w = split_lines(*want), g = split_lines(*got);
    for (size_t i = 0; i < std::max(w.size(), g.size()); ++i) {
      const std::string* a = i < w.size() ? &w[i] : nullptr;
      const std::string* b = i < g.size() ? &g[i] : nullptr;
      if (a && b && *a == *b) continue;
      std::cout << "line " << (i + 1) << ":\n  expected: " << (a ? *a : "<none>") << "\n  actual:   "
                << (b ? *b : "<none>") << "\n";
      break;
    }
  }
  return false;
}

std::optional<std::string> read_all(const std::string& path) {
  if (path == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    return ss.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private directory for the in-memory store, removed when the run ends.
struct TempDir {
  std::string path;
  ~TempDir() {
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  return lines;
}

// An error prints on one line: a rendered parse error spans several (the
// message, then the snippet), which are joined with blanks.
std::string one_line(const std::string& message) {
  std::string out;
  for (const auto& line : split_lines(message)) {
    size_t end = line.find_last_not_of(" \t\r");
    if (end == std::string::npos) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(line, 0, end + 1);
  }
  return out;
}

dbs::Session owner_session() { return dbs::Session::owner().with_ns("test").with_db("test"); }

// The session a later "-- vql-run: as ..." line names, or nothing.
std::optional<dbs::Session> session_directive(const std::string& line) {
  const std::string prefix = std::string(kDirective) + " as ";
  if (!line.starts_with(prefix)) return std::nullopt;
  std::stringstream words(line.substr(prefix.size()));
  std::string kind, rid;
  words >> kind >> rid;
  if (kind == "owner") return owner_session();
  if (kind != "record" || rid.empty()) return std::nullopt;
  auto thing = syn::thing(rid);
  if (!thing) return std::nullopt;
  dbs::Session s;
  s.ns = "test";
  s.db = "test";
  s.rd = sql::Value(*thing);
  s.au = std::make_shared<const iam::Auth>(iam::Actor::make(rid, {}, sql::Level::record("test", "test", rid)));
  return s;
}

// What a run found beyond its answers.
struct RunFindings {
  bool parse_failed = false;
  std::vector<std::string> faults;  // of --verify
  std::set<std::string> statements_seen;  // export statements read back already
};

syn::ExperimentalCapabilities parser_capabilities(const kvs::KvDatastore& ds) {
  const auto& caps = ds.get_capabilities();
  syn::ExperimentalCapabilities exp;
  exp.record_references = caps.allows_experimental(cnf::ExperimentalTarget::RecordReferences);
  exp.bearer_access = caps.allows_experimental(cnf::ExperimentalTarget::BearerAccess);
  exp.define_api = caps.allows_experimental(cnf::ExperimentalTarget::DefineApi);
  return exp;
}

// The export of test/test as the file has left it, read back: the
// definitions as they were stored and the records with what they hold.
void verify_stored(const std::shared_ptr<const kvs::KvDatastore>& ds, const std::filesystem::path& scratch,
                   RunFindings& found) {
  client::ConnectionState st;
  st.session = owner_session();
  const std::filesystem::path target = scratch / "verify-export.vql";
  auto r = client::dispatch_command(client::cmd::ExportFile{target, kvs::ExportConfig{}}, ds, st);
  if (!r) {
    found.faults.push_back("the export failed: " + command_error(r));
    return;
  }
  auto text = read_all(target.string());
  std::error_code ec;
  std::filesystem::remove(target, ec);
  if (!text) {
    found.faults.push_back("the export cannot be read");
    return;
  }
  for (auto& f : qlr::tools::verify_export_text(*text, parser_capabilities(*ds), found.statements_seen))
    found.faults.push_back(std::move(f));
}

struct Verify {
  bool on = false;
  std::filesystem::path scratch;
};

std::string run_part(const std::shared_ptr<const kvs::KvDatastore>& shared, const std::string& text,
                     const dbs::Session& session, const Verify& verify, RunFindings& found) {
  const kvs::KvDatastore& ds = *shared;
  // One parse: the tree that is checked is the one that runs, handed over
  // to the run rather than kept beside a second parse of the same text.
  std::optional<EngineResult<sql::Query>> parsed;
  syn::run_on_big_stack([&] { parsed.emplace(syn::parse_with_capabilities(text, parser_capabilities(ds))); });
  if (!*parsed) {
    found.parse_failed = true;
    return "ERR " + one_line(parsed->error().message()) + "\n";
  }
  if (verify.on)
    for (auto& f : qlr::tools::verify_statements(**parsed, parser_capabilities(ds)))
      found.faults.push_back(std::move(f));
  std::string out;
  auto responses = exe::process(ds, std::move(**parsed), session, std::nullopt);
  if (!responses) return "ERR " + one_line(responses.error().message()) + "\n";
  for (const auto& r : *responses) {
    if (r.result)
      out += "OK " + r.result->to_sql() + "\n";
    else
      out += "ERR " + one_line(r.result.error().message()) + "\n";
  }
  if (verify.on) verify_stored(shared, verify.scratch, found);
  return out;
}

// Each stretch between session lines runs as one query of its session.
std::string run_query(const std::shared_ptr<const kvs::KvDatastore>& ds, const std::string& text,
                      const Verify& verify, RunFindings& found) {
  exe::install_seams();
  dbs::Session session = owner_session();
  std::string out, part;
  for (const auto& line : split_lines(text)) {
    if (auto next = session_directive(line)) {
      if (!part.empty()) out += run_part(ds, part, session, verify, found);
      part.clear();
      session = std::move(*next);
      continue;
    }
    part += line + "\n";
  }
  if (!part.empty() || out.empty()) out += run_part(ds, part, session, verify, found);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string endpoint = "memory";
  std::optional<std::string> file;
  bool check = false;
  RunOptions opts;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--endpoint" && i + 1 < args.size()) {
      endpoint = args[++i];
    } else if (a.starts_with("--") && a != "--check") {
      if (!take_run_option(args, i, opts)) return usage();
    } else if (a == "--check") {
      check = true;
    } else if (!file) {
      file = a;
    } else {
      return usage();
    }
  }
  if (!file || (check && *file == "-")) return usage();

  auto text = read_all(*file);
  if (!text) {
    std::cerr << "vql-run: cannot read " << *file << "\n";
    return 1;
  }
  opts.base = *file == "-" ? std::filesystem::path(".") : std::filesystem::path(*file).parent_path();
  if (!file_options(*text, opts)) {
    std::cerr << "vql-run: unknown options on the first line of " << *file << "\n";
    return 1;
  }
  std::optional<std::string> expected;
  std::string out_path;
  if (check) {
    std::filesystem::path p(*file);
    out_path = p.replace_extension(".out").string();
    expected = read_all(out_path);
    if (!expected) {
      std::cerr << "vql-run: cannot read " << out_path << "\n";
      return 1;
    }
  }

  TempDir tmp;
  std::string url = endpoint;
  {
    std::string base = std::filesystem::temp_directory_path().string() + "/vql-run-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::cerr << "vql-run: cannot create a temporary directory\n";
      return 1;
    }
    tmp.path = buf.data();
  }
  constexpr std::string_view kVeldrinkv = "veldrinkv://";
  if (endpoint == "memory") url = std::string(kVeldrinkv) + tmp.path + "/store";
  if (url.starts_with(kVeldrinkv) && opts.versioned)
    url = "veldrinkv+versioned://" + url.substr(kVeldrinkv.size());
  if (!url.starts_with(kVeldrinkv) && !url.starts_with("veldrinkv+versioned://") && !url.starts_with("rocksdb://"))
    return usage();
  std::string output;
  bool exports_ok = true;
  RunFindings found;
  {
    auto opened = kvs::KvDatastore::open(url);
    if (!opened) {
      std::cerr << "vql-run: cannot open " << endpoint << ": " << opened.error().message() << "\n";
      return 1;
    }
    kvs::KvDatastore ds = std::move(*opened);
    if (opts.experimental) {
      cnf::Capabilities caps = ds.get_capabilities();
      caps.allow_experimental = *opts.experimental;
      ds = std::move(ds).with_capability_set(std::move(caps));
    }
    if (opts.shortcuts_off) ds.set_shortcuts_for_tests(dbs::Shortcuts::all_off());
    auto shared = std::make_shared<const kvs::KvDatastore>(std::move(ds));
    if (opts.import_in) {
      exe::install_seams();
      client::ConnectionState st;
      st.session = owner_session();
      auto r = client::dispatch_command(client::cmd::ImportFile{*opts.import_in}, shared, st);
      if (!r) {
        std::cout << "ERR " << command_error(r) << "\n";
        (void)shared->shutdown();
        return 1;
      }
    }
    output = run_query(shared, *text, Verify{opts.verify, tmp.path}, found);
    // A file that does not parse has not run, not all of it: an export would
    // pass off what it left as its result.
    if (found.parse_failed && (opts.export_out || opts.export_v3_out)) {
      std::cerr << "vql-run: " << *file << " does not parse: no export written\n";
      exports_ok = false;
    } else {
      if (opts.export_out) exports_ok &= export_database(shared, *opts.export_out, false, check, tmp.path);
      if (opts.export_v3_out) exports_ok &= export_database(shared, *opts.export_v3_out, true, check, tmp.path);
    }
    (void)shared->shutdown();
  }
  for (const auto& f : found.faults) std::cerr << "vql-run: verify: " << f << "\n";
  const bool verified = found.faults.empty();
  if (!check) {
    std::cout << output;
    return exports_ok && verified && !found.parse_failed ? 0 : 1;
  }
  auto want = split_lines(*expected);
  auto got = split_lines(output);
  bool same = true;
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string* w = i < want.size() ? &want[i] : nullptr;
    const std::string* g = i < got.size() ? &got[i] : nullptr;
    if (w && g && *w == *g) continue;
    same = false;
    std::cout << "line " << (i + 1) << ":\n  expected: " << (w ? *w : "<none>") << "\n  actual:   "
              << (g ? *g : "<none>") << "\n";
  }
  return same && exports_ok && verified ? 0 : 1;
}
