#include "app/install/last_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common/json_file.h"
#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/install_moves.h"
#include "platform/json.h"

namespace qlr::app {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFormat = "quorin.legacy-recovery-last-install/v1";

fs::path trace_path(const fs::path& profile) { return profile / kLastInstallFile; }

// What stands at the trace's name and is no regular file: its mode.
std::optional<unsigned> odd_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode);
}

}  // namespace

std::optional<std::string> last_install(const fs::path& profile) {
  const fs::path path = trace_path(profile);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Whatever took its place meanwhile is opened without waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || text.size() > 65536) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* format = parsed->find("format");
  const json::Value* stamp = parsed->find("stamp");
  if (!format || !format->is_string() || format->as_string() != kFormat || !stamp || !stamp->is_string() ||
      !install_moves_impl::is_run_stamp(stamp->as_string()))
    return std::nullopt;
  return stamp->as_string();
}

std::optional<std::string> refused_last_install(const fs::path& profile) {
  const fs::path path = trace_path(profile);
  if (const std::optional<unsigned> mode = odd_entry(path))
    return "trace d'installation refusée : " + display_path(path) + " est " + entry_kind_text(*mode) +
           ", pas un fichier ordinaire ; rien n'a été déplacé. Déplacez-le hors du profil ; l'outil recrée ce "
           "fichier.";
  // One the account may not read would be taken for none.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (std::optional<std::string> mode = mode_refusal(path, errno)) return "lecture de " + display_path(path) + " : " + *mode;
  return std::nullopt;
}

Result<void> note_last_install(const fs::path& profile, const std::string& stamp) {
  if (std::optional<std::string> refused = refused_last_install(profile)) return fail(std::move(*refused));
  if (const std::optional<std::string> last = last_install(profile); last && *last >= stamp) return {};
  json::Value v = json::Value::object();
  v.insert("format", kFormat);
  v.insert("stamp", stamp);
  return replace_json_file(trace_path(profile), profile / (std::string(kLastInstallFile) + ".tmp"), v);
}

}  // namespace qlr::app
