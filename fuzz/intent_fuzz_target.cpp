// libFuzzer target over `install-intent.json` as every `apply` and `verify`
// reads it first: the input is the record of an interrupted installation,
// left in the backup folder of a scratch profile, and the profile is
// settled as those commands settle it.
//
// Layout, under a fresh folder ROOT:
//   ROOT/profile/{cognition,archive}                    the live folders
//   ROOT/profile/recovery-staging/S/{cognition,archive} the restored copies
//   ROOT/profile/recovery-backups/B/                    holds the record
//   ROOT/outside/{cognition,archive}                    folders of another owner
// each folder holding one file whose text names it. Before it is written,
// the record's text has %0..%9 replaced by the inode numbers of, in order:
// the live cognition and archive, the restored cognition and archive, the
// outside cognition and archive, the profile, the backup folder, ROOT/outside
// and the staging folder; %R by ROOT and %P by the profile's path. A first
// line starting with '#' changes the layout before the record is read:
// 'a' removes the live archive, 'b' moves the live cognition into the
// backup folder, 'r' then moves the restored cognition live, 'x' removes
// the restored archive.
//
// Whatever the record says, settling must neither move anything of
// ROOT/outside nor lose a file: afterwards ROOT/outside holds what it held,
// and every file is still somewhere under ROOT with its text. A failure
// prints what changed and aborts.
//
// The scratch folders go below $TMPDIR (or /tmp); /dev/shm is faster.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "app/install/backup_install.h"
#include "app/install/install_intent.h"
#include "app/install/install_settling.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

std::string make_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qlr-intent-fuzz-XXXXXX";
  if (!::mkdtemp(templ.data())) std::abort();
  return templ;
}

void folder_with_mark(const fs::path& dir, const std::string& mark) {
  fs::create_directories(dir);
  std::ofstream(dir / "mark", std::ios::binary) << mark;
}

// Every entry below `dir` (links not followed) with, for a file, its text.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(dir);
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel.string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      out[rel.string()] = it->is_symlink(ec) ? "<link>" : "<dir>";
    }
  }
  return out;
}

// The texts of the files named "mark" below `dir`, with how often each is found.
std::map<std::string, int> marks(const fs::path& dir) {
  std::map<std::string, int> out;
  for (const auto& [path, text] : listing(dir))
    if (fs::path(path).filename() == "mark") ++out[text];
  return out;
}

std::string inode_text(const fs::path& p) {
  auto inode = qlr::platform::entry_inode(p);
  return inode ? std::to_string(*inode) : "0";
}

[[noreturn]] void broken(const char* what, const std::string& record) {
  std::fprintf(stderr, "install intent: %s\n--- record\n%s\n", what, record.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string layout;
  if (!input.empty() && input[0] == '#') {
    const size_t eol = input.find('\n');
    layout = std::string(input.substr(1, eol == std::string_view::npos ? std::string_view::npos : eol - 1));
    input.remove_prefix(eol == std::string_view::npos ? input.size() : eol + 1);
  }

  const fs::path root = make_dir();
  const fs::path profile = root / "profile", outside = root / "outside";
  const fs::path staging = profile / "recovery-staging" / "S", backup = profile / "recovery-backups" / "B";
  folder_with_mark(profile / "cognition", "live cognition");
  folder_with_mark(profile / "archive", "live archive");
  folder_with_mark(staging / "cognition", "restored cognition");
  folder_with_mark(staging / "archive", "restored archive");
  folder_with_mark(outside / "cognition", "outside cognition");
  folder_with_mark(outside / "archive", "outside archive");
  fs::create_directories(backup);

  const fs::path numbered[10] = {profile / "cognition", profile / "archive", staging / "cognition",
                                 staging / "archive",   outside / "cognition", outside / "archive",
                                 profile,               backup,                outside,
                                 staging};
  std::string record;
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 1 < input.size()) {
      const char n = input[i + 1];
      if (n >= '0' && n <= '9') {
        record += inode_text(numbered[n - '0']);
        ++i;
        continue;
      }
      if (n == 'R' || n == 'P') {
        record += (n == 'R' ? root : profile).string();
        ++i;
        continue;
      }
    }
    record += c;
  }

  std::error_code ec;
  for (char step : layout) {
    if (step == 'a') fs::remove_all(profile / "archive", ec);
    if (step == 'b') fs::rename(profile / "cognition", backup / "cognition", ec);
    if (step == 'r') fs::rename(staging / "cognition", profile / "cognition", ec);
    if (step == 'x') fs::remove_all(staging / "archive", ec);
  }
  std::ofstream(backup / qlr::app::kInstallIntentFile, std::ios::binary) << record;

  const auto outside_before = listing(outside);
  const auto marks_before = marks(root);
  (void)qlr::app::settle_interrupted_installs(profile);
  if (listing(outside) != outside_before) broken("settling moved or changed a folder outside the profile", record);
  if (marks(root) != marks_before) broken("settling lost a file", record);
  // A profile whose record is gone is settled: settling again changes nothing.
  if (!fs::exists(backup / qlr::app::kInstallIntentFile, ec)) {
    const auto settled = listing(root);
    (void)qlr::app::settle_interrupted_installs(profile);
    if (listing(root) != settled) broken("a settled profile changed when settled again", record);
  }

  fs::remove_all(root, ec);
  return 0;
}
