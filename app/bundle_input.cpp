#include "app/bundle_input.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "app/abnormal_end.h"
#include "app/common/profile_files.h"
#include "app/install/backup_install.h"
#include "app/install/install_settling.h"
#include "platform/env.h"
#include "platform/hash.h"

namespace qlr::app {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The engine sizes its write buffers, block cache and compaction reads for a
// server that owns the machine (up to 8 buffers of 128 MiB, half the memory
// as cache, 16 MiB read ahead per compaction input, a background thread per
// processor and two jobs per processor); one import at a time needs far
// less. Each background thread also holds its stack and a heap segment of
// the allocator: on a machine of many processors the pools alone took more
// address space than a whole run needs. A value the user set is kept.
constexpr std::pair<std::string_view, std::string_view> kMemoryBudget[] = {
    {"VELDRIN_ROCKSDB_WRITE_BUFFER_SIZE", "32MiB"},
    {"VELDRIN_ROCKSDB_MAX_WRITE_BUFFER_NUMBER", "4"},
    {"VELDRIN_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", "1"},
    {"VELDRIN_ROCKSDB_BLOCK_CACHE_SIZE", "64MiB"},
    {"VELDRIN_ROCKSDB_COMPACTION_READAHEAD_SIZE", "2MiB"},
    {"VELDRIN_ROCKSDB_MAX_CONCURRENT_SUBCOMPACTIONS", "1"},
    {"VELDRIN_ROCKSDB_THREAD_COUNT", "2"},
    {"VELDRIN_ROCKSDB_JOBS_COUNT", "4"},
};

}  // namespace

void tell_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void tell_left_to_sweep(const std::vector<LeftToSweep>& left) {
  for (const LeftToSweep& copy : left) tell_line(copy.where);
}

Result<CheckedBundle> check_bundle_input(const std::string& profile, const std::string& bundle,
                                         Result<std::string> text,
                                         const std::optional<std::string>& expected_sha256, HeldStores& stores,
                                         const HoldCheck& hold, bool sweeps,
                                         const std::function<void()>& settled, const RecordRemoval& told) {
  if (auto held = stores.hold_profile(profile); !held) {
    if (std::optional<std::string> refused = unreadable_live_store(profile)) return fail(std::move(*refused));
    return fail(std::move(held.error()));
  }
  // An installation a crash cut short leaves the profile with a mixed or
  // missing pair of folders: nothing may read or copy it before it is
  // settled. The standard output stays the receipt's alone.
  CheckedBundle checked;
  std::vector<std::string> settled_before;
  Result<std::vector<std::string>> settling =
      settle_interrupted_installs(profile, platform_moves(), hold, sweeps ? &checked.swept_next : nullptr, &settled_before, told);
  if (!settling) {
    // What was settled before the failure stays done: said first, as a
    // failure after the settling does; on a medium gone, its one line is
    // said alone, and names what is still pending.
    if (!medium_gone()) {
      for (const std::string& line : settled_before) tell_line(line);
      tell_left_to_sweep(checked.swept_next);
    }
    return fail(std::move(settling.error()));
  }
  checked.settled = std::move(*settling);
  for (const std::string& line : checked.settled) tell_line(line);
  // On a medium gone meanwhile, settling passed over the records it could
  // no longer read: not settled, they stay named by the medium's line.
  if (medium_gone()) return fail(std::string("support du profil retiré pendant le règlement des installations interrompues"));
  if (settled) settled();
  auto rest = [&]() -> Result<void> {
    // Settling may have put other folders in place, and moved the ones held
    // away.
    stores.release_moved(profile);
    QLR_TRY_VOID(stores.hold_profile(profile));
    // One read: the digest names the very bytes that are decoded, even if
    // the file is replaced meanwhile. The text is dropped once decoded.
    const std::string read = QLR_TRY(std::move(text));
    checked.bundle = QLR_TRY(decode_bundle_file(bundle, read));
    QLR_TRY_VOID(check_bundle_format(checked.bundle));
    checked.sha256 = platform::sha256_hex(read);
    if (expected_sha256 && !equal_ignoring_ascii_case(*expected_sha256, checked.sha256))
      return fail("empreinte du bundle différente : " + checked.sha256 + " (attendu " + *expected_sha256 + ")");
    return {};
  }();
  if (!rest) {
    tell_left_to_sweep(checked.swept_next);
    return fail(std::move(rest.error()));
  }
  return checked;
}

Result<void> prepare_store_environment() {
  if (auto set = platform::env_set("VELDRIN_SYNC_DATA", "true"); !set) return fail(set.error().message);
  if (auto removed = platform::env_remove("VELDRIN_ROCKSDB_BACKGROUND_FLUSH"); !removed)
    return fail(removed.error().message);
  for (const auto& [name, value] : kMemoryBudget) {
    if (platform::env_get(name)) continue;
    if (auto set = platform::env_set(name, value); !set) return fail(set.error().message);
  }
  return {};
}

}  // namespace qlr::app
