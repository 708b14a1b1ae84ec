// vql-run: runs a VeldrinQL file as one query on a fresh datastore and
// prints one line per response, so that the language can be tested as data
// (tests/vql/<area>/NAME.vql beside the exact expected NAME.out).
//
//   vql-run [--endpoint memory|veldrinkv://DIR|rocksdb://DIR] FILE|-
//   vql-run [--endpoint ...] --check FILE.vql
//
// Each response prints "OK " and the result's compact text, or "ERR " and
// the error's message; nothing else goes to the standard output. The exit
// code is 0 once the file has run, 1 when the file cannot be read or the
// datastore cannot be opened (or, with --check, when the output differs).
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"

namespace {

using namespace qlr::engine;

int usage() {
  std::cerr << "usage: vql-run [--endpoint memory|veldrinkv://DIR|rocksdb://DIR] [--check] FILE|-\n";
  return 1;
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

std::string run_query(const kvs::KvDatastore& ds, const std::string& text) {
  exe::install_seams();
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");
  std::string out;
  auto responses = exe::execute(ds, text, session, std::nullopt);
  if (!responses) return "ERR " + one_line(responses.error().message()) + "\n";
  for (const auto& r : *responses) {
    if (r.result)
      out += "OK " + r.result->to_sql() + "\n";
    else
      out += "ERR " + one_line(r.result.error().message()) + "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string endpoint = "memory";
  std::optional<std::string> file;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--endpoint" && i + 1 < argc) {
      endpoint = argv[++i];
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
  if (endpoint == "memory") {
    std::string base = std::filesystem::temp_directory_path().string() + "/vql-run-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::cerr << "vql-run: cannot create a temporary directory\n";
      return 1;
    }
    tmp.path = buf.data();
    url = "veldrinkv://" + tmp.path;
  } else if (!endpoint.starts_with("veldrinkv://") && !endpoint.starts_with("rocksdb://")) {
    return usage();
  }
  std::string output;
  {
    auto ds = kvs::KvDatastore::open(url);
    if (!ds) {
      std::cerr << "vql-run: cannot open " << endpoint << ": " << ds.error().message() << "\n";
      return 1;
    }
    output = run_query(*ds, *text);
    (void)ds->shutdown();
  }
  if (!check) {
    std::cout << output;
    return 0;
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
  return same ? 0 : 1;
}
