/*
 * Serialises a record, writes it to a regular file and syncs it, either directly or through a
 * temporary name. Each function rests on the one before, so a failed conversion comes back as text
 * before the target file is opened.
 */
#include "app/common/json_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace qlr::app {

Result<std::string> to_json_pretty(const Result<json::Value>& record) {
  if (!record) return fail(record.error());
  auto text = json::to_pretty(*record);
  if (!text) return fail(text.error().message);
  return std::move(*text);
}

Result<void> write_json_pretty(const std::filesystem::path& path, const Result<json::Value>& record) {
  const std::string shown = display_path(path);
  // Done before the open, whose O_TRUNC would empty an existing file: a record that cannot be
  // serialised leaves the old content.
  auto text = to_json_pretty(record);
  if (!text) return fail("sérialisation de " + shown + " : " + text.error());

  // Written only as a regular file: never through a link, and a pipe or a
  // device at its name is neither waited on nor written into.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  struct stat st {};
  if (fd < 0) {
    // Saved first, because the lstat below can overwrite errno.
    const int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return fail("création de " + shown + " : " + entry_kind_text(st.st_mode) + ", pas un fichier ordinaire");
    return fail("création de " + shown + " : " + platform::system_error_text(err));
  }
  // The open can succeed on a device, or on a pipe that has a reader, so the opened descriptor
  // itself is checked.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("création de " + shown + " : " + entry_kind_text(st.st_mode) + ", pas un fichier ordinaire");
  }

  const std::string& bytes = *text;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("écriture de " + shown + " : " + platform::system_error_text(err));
    }
    // A write may take only part: if 4096 of 10000 bytes went out, the next starts at offset 4096
    // with 5904 left.
    done += static_cast<std::size_t>(n);
  }
  if (auto synced = platform::sync_open_file(fd, path); !synced) {
    ::close(fd);
    return fail("synchronisation de " + shown + " : " + synced.error().text);
  }
  ::close(fd);  // a close failure after a successful sync is not reported
  return {};
}

Result<void> replace_json_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                               const Result<json::Value>& record) {
  // lstat looks at a link itself, so the link is removed and not its target.
  if (struct stat st {}; ::lstat(temp.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)platform::remove_file(temp);
  if (auto written = write_json_pretty(temp, record); !written) {
    (void)platform::remove_file(temp);
    return written;
  }
  // A file cannot be renamed over a folder. The result is ignored, since a folder that stays makes
  // the rename below fail and report it.
  if (struct stat st {}; ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) (void)platform::remove_empty_dir(path);
  if (auto renamed = platform::rename_path(temp, path); !renamed) {
    (void)platform::remove_file(temp);
    return fail("enregistrement de " + display_path(path) + " : " + renamed.error().text);
  }
  // A failure here comes after the rename: the new file already stands at `path` although an error
  // is returned.
  if (auto synced = platform::sync_dir(path.parent_path()); !synced)
    return fail("enregistrement de " + display_path(path) + " : " + synced.error().text);
  return {};
}

}  // namespace qlr::app
