/*
 * Limits which files may be read to configured places. from_setting turns the setting into
 * canonical paths, and check resolves the requested path the same way before comparing, so
 * symbolic links and `..` parts are followed on both sides. is_path_allowed joins the two with one
 * list kept for the life of the process.
 */
#include "engine/iam/file_allowlist.h"

#include <system_error>

#include "platform/env.h"
#include "platform/trace.h"

namespace qlr::engine::iam {

namespace {

using platform::trace::Level;
constexpr std::string_view kTraceFile = "veldrindb_core::iam::file";

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Whole components: an entry for /data does not admit /data2.
bool within(const std::filesystem::path& p, const std::filesystem::path& dir) {
  auto pi = p.begin();
  // A path equal to the entry matches too, so an entry may name a single file.
  for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
    if (di->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

}  // namespace

FileAllowlist FileAllowlist::from_setting(std::optional<std::string_view> setting) {
  FileAllowlist l;
  if (!setting) return l;
  std::string_view rest = *setting;
  while (true) {
    size_t semi = rest.find(';');
    std::string_view piece = trim(rest.substr(0, semi));
    if (!piece.empty()) {
      // Set before the entry is resolved; set after it, a list of missing directories would count
      // as unrestricted and allow every path.
      l.restricted = true;
      std::error_code ec;
      auto canonical = std::filesystem::canonical(std::filesystem::path(std::string(piece)), ec);
      if (!ec) {
        QLR_EVENT(Level::debug, kTraceFile, "Allowed file path: " + canonical.string());
        l.entries.push_back(std::move(canonical));
      }
    }
    if (semi == std::string_view::npos) break;
    rest = rest.substr(semi + 1);
  }
  return l;
}

EngineResult<std::filesystem::path> FileAllowlist::check(const std::filesystem::path& path) const {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  // canonical needs the path to exist, so a missing file gives Io even where the list would not
  // admit it.
  if (ec) return fail(EngineError::make(ErrorCode::Io, ec.message()));
  if (!restricted) return canonical;
  for (const auto& e : entries)
    if (within(canonical, e)) return canonical;
  return fail(EngineError::make(ErrorCode::FileAccessDenied, path.string()));
}

EngineResult<std::filesystem::path> is_path_allowed(const std::filesystem::path& path) {
  // Initialised once, even when several threads call together; later changes to the environment
  // variable are not seen.
  static const FileAllowlist list = [] {
    auto setting = platform::env_get("VELDRIN_FILE_ALLOWLIST");
    return FileAllowlist::from_setting(setting ? std::optional<std::string_view>(*setting) : std::nullopt);
  }();
  return list.check(path);
}

}  // namespace qlr::engine::iam
