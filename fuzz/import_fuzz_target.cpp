// libFuzzer target over the textual import: the input is written to a file
// and loaded through the client's ImportFile into a fresh VeldrinKV
// datastore, as the root owner on namespace and database "test".
//
// The datastores go below $TMPDIR (or /tmp); /dev/shm keeps them in memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
  {
    auto opened = kvs::KvDatastore::open("veldrinkv://" + dir + "/store");
    if (!opened) std::abort();
    auto ds = std::make_shared<const kvs::KvDatastore>(std::move(*opened));
    client::ConnectionState st;
    st.session = dbs::Session::owner().with_ns("test").with_db("test");
    (void)client::dispatch_command(client::cmd::ImportFile{in}, ds, st);
    (void)ds->shutdown();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
