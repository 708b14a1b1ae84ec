// libFuzzer target over the textual import: the input is written to a file
// and loaded through the client's ImportFile into a fresh VeldrinKV
// datastore, as the root owner on namespace and database "test".
//
// What imports must export; that export must import into another fresh
// datastore and export again to the same text, as a backup restored and
// backed up again would. A mismatch prints the texts and aborts.
//
// The datastores go below $TMPDIR (or /tmp); /dev/shm keeps them in memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "engine/client/router.h"
#include "engine/dbs/session.h"
#include "engine/kvs/datastore.h"

namespace {

namespace fs = std::filesystem;
using namespace qlr::engine;

std::string make_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qlr-import-fuzz-XXXXXX";
  if (!::mkdtemp(templ.data())) std::abort();
  return templ;
}

struct Outcome {
  bool imported = false;
  std::string error;  // why the import or the export failed
  std::optional<std::string> exported;  // none: the export failed
};

// Imports `in` into a fresh datastore in `dir`/`name` and, when that
// succeeds, exports it to `dir`/`name`.vql.
Outcome import_then_export(const std::string& dir, const fs::path& in, const std::string& name) {
  Outcome out;
  auto opened = kvs::KvDatastore::open("veldrinkv://" + dir + "/" + name);
  if (!opened) std::abort();
  auto ds = std::make_shared<const kvs::KvDatastore>(std::move(*opened));
  client::ConnectionState st;
  st.session = dbs::Session::owner().with_ns("test").with_db("test");
  auto imported = client::dispatch_command(client::cmd::ImportFile{in}, ds, st);
  out.imported = imported.has_value();
  if (!imported) out.error = imported.error().message();
  if (out.imported) {
    const fs::path exported = fs::path(dir) / (name + ".vql");
    if (auto written = client::dispatch_command(client::cmd::ExportFile{exported, std::nullopt}, ds, st)) {
      std::ifstream text(exported, std::ios::binary);
      out.exported.emplace(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    } else {
      out.error = written.error().message();
    }
  }
  (void)ds->shutdown();
  return out;
}

[[noreturn]] void mismatch(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "import round trip: %s\n--- first export\n%s\n--- second export\n%s\n", what, first.c_str(),
               second.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool seams = [] {
    exe::install_seams();
    return true;
  }();
  (void)seams;
  const std::string dir = make_dir();
  const fs::path in = fs::path(dir) / "in.vql";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const Outcome first = import_then_export(dir, in, "first");
  if (first.imported) {
    if (!first.exported) mismatch("an imported datastore does not export", first.error, "");
    const Outcome second = import_then_export(dir, fs::path(dir) / "first.vql", "second");
    if (!second.imported) mismatch("the export does not import again", *first.exported, second.error);
    if (!second.exported) mismatch("the export imported again does not export", *first.exported, second.error);
    if (*second.exported != *first.exported) mismatch("the export imported again exports another text", *first.exported, *second.exported);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
