/*
 * Turns an installation's record into JSON and back, and writes, reads and removes it in a given
 * folder. Writing goes through intent_to_json and a temporary file; reading goes through
 * read_intent_file, which opens the file guardedly, parses it and hands the value to
 * intent_from_json. A copy that cannot be used comes back as damage, so a caller may try the other
 * one, while read_install_intent turns that damage into an error. The two JSON functions must
 * agree on each key and on which members may be missing.
 */
#include "app/install/install_intent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "app/common/json_file.h"
#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace {

namespace fs = std::filesystem;

// Compared whole on reading, so a record with another text here is damaged, not partly read.
// record_leftover builds its expected opening from it too.
constexpr const char* kIntentFormat = "quorin.install-intent/v1";

fs::path intent_path(const fs::path& backup) { return backup / kInstallIntentFile; }
fs::path intent_temp_path(const fs::path& backup) { return backup / kInstallIntentTempFile; }

Result<json::Value> intent_to_json(const InstallIntent& intent) {
  json::Value v = json::Value::object();
  // Must stay the first member: record_leftover recognises a cut-short write by text that begins
  // with it.
  v.insert("format", kIntentFormat);
  v.insert("staging", QLR_TRY(path_json_text(intent.staging.native())));
  if (!intent.backup.empty()) v.insert("backup", QLR_TRY(path_json_text(intent.backup.native())));
  v.insert("undo", intent.undo);
  v.insert("set_aside", intent.set_aside);
  v.insert("previous_store", intent.previous_store);
  // Null stands for a profile without an archive. The key is written even then, because the reader
  // takes a missing one for an error.
  v.insert("previous_archive", intent.previous_archive ? json::Value(*intent.previous_archive) : json::Value());
  v.insert("restored_store", intent.restored_store);
  v.insert("restored_archive", intent.restored_archive);
  // Members an earlier build does not read, and does without.
  auto tree = [](const std::string& digest) { return digest.empty() ? json::Value() : json::Value(digest); };
  v.insert("previous_store_tree", tree(intent.previous_store_tree));
  v.insert("previous_archive_tree", tree(intent.previous_archive_tree));
  v.insert("restored_store_tree", tree(intent.restored_store_tree));
  v.insert("restored_archive_tree", tree(intent.restored_archive_tree));
  // Written only where known; an earlier build skips them.
  auto entries = [&](const char* key, const std::optional<std::vector<std::string>>& lines) {
    // Unknown lines leave the key out, while a known but empty list is written as an empty array,
    // so the two stay distinct when read back.
    if (!lines) return;
    json::Value list = json::Value::array();
    for (const std::string& line : *lines) list.push(line);
    v.insert(key, std::move(list));
  };
  entries("previous_store_entries", intent.previous_store_entries);
  entries("previous_archive_entries", intent.previous_archive_entries);
  entries("restored_store_entries", intent.restored_store_entries);
  entries("restored_archive_entries", intent.restored_archive_entries);
  if (intent.previous_store_state) v.insert("previous_store_state", *intent.previous_store_state);
  if (intent.restored_store_state) v.insert("restored_store_state", *intent.restored_store_state);
  // Both numbers go in together: the reader looks for the device alone and then requires the type.
  if (intent.emptied_on) {
    v.insert("emptied_device", intent.emptied_on->device);
    v.insert("emptied_fs_type", intent.emptied_on->type);
  }
  return v;
}

Result<InstallIntent> intent_from_json(const json::Value& v) {
  // The pointer returned points into `v`, so it is used only while `v` lives. A failure inside
  // these helpers leaves the helper first; the QLR_TRY around each call passes it on.
  auto member = [&](const char* key) -> Result<const json::Value*> {
    const json::Value* m = v.find(key);
    if (m == nullptr) return fail(std::string("champ absent : ") + key);
    return m;
  };
  auto inode = [&](const char* key) -> Result<std::uint64_t> {
    std::uint64_t n = 0;
    if (!QLR_TRY(member(key))->get_u64(n)) return fail(std::string("champ invalide : ") + key);
    return n;
  };
  auto flag = [&](const char* key) -> Result<bool> {
    const json::Value* m = QLR_TRY(member(key));
    if (!m->is_bool()) return fail(std::string("champ invalide : ") + key);
    return m->as_bool();
  };
  // Checked before the first lookup, since the helpers above assume an object.
  if (!v.is_object()) return fail(std::string("objet attendu"));
  const json::Value* format = QLR_TRY(member("format"));
  if (!format->is_string() || format->as_string() != kIntentFormat) return fail(std::string("format inconnu"));
  const json::Value* staging = QLR_TRY(member("staging"));
  if (!staging->is_string() || staging->as_string().empty()) return fail(std::string("champ invalide : staging"));

  InstallIntent intent;
  intent.staging = staging->as_string();
  intent.undo = QLR_TRY(flag("undo"));
  intent.set_aside = QLR_TRY(flag("set_aside"));
  intent.previous_store = QLR_TRY(inode("previous_store"));
  // Three cases: a missing key fails, null leaves the inode unset, and anything else must read as
  // an unsigned number.
  if (!QLR_TRY(member("previous_archive"))->is_null()) intent.previous_archive = QLR_TRY(inode("previous_archive"));
  intent.restored_store = QLR_TRY(inode("restored_store"));
  intent.restored_archive = QLR_TRY(inode("restored_archive"));
  // Absent from the records of earlier builds.
  auto tree = [&](const char* key, std::string& digest) -> Result<void> {
    // Missing and null both leave the digest empty, as the writer's null for an empty digest
    // needs; another type is damage.
    const json::Value* m = v.find(key);
    if (m == nullptr || m->is_null()) return {};
    if (!m->is_string()) return fail(std::string("champ invalide : ") + key);
    digest = m->as_string();
    return {};
  };
  if (const json::Value* backup = v.find("backup"); backup != nullptr && !backup->is_null()) {
    if (!backup->is_string()) return fail(std::string("champ invalide : backup"));
    intent.backup = backup->as_string();
  }
  QLR_TRY_VOID(tree("previous_store_tree", intent.previous_store_tree));
  QLR_TRY_VOID(tree("previous_archive_tree", intent.previous_archive_tree));
  QLR_TRY_VOID(tree("restored_store_tree", intent.restored_store_tree));
  QLR_TRY_VOID(tree("restored_archive_tree", intent.restored_archive_tree));
  auto entries = [&](const char* key, std::optional<std::vector<std::string>>& lines) -> Result<void> {
    const json::Value* m = v.find(key);
    if (m == nullptr || m->is_null()) return {};
    if (!m->is_array()) return fail(std::string("champ invalide : ") + key);
    std::vector<std::string> read;
    for (const json::Value& line : m->as_array()) {
      if (!line.is_string()) return fail(std::string("champ invalide : ") + key);
      read.push_back(line.as_string());
    }
    // Assigned only once each line has proved to be a string. An empty array gives a present,
    // empty list, not an unset one.
    lines = std::move(read);
    return {};
  };
  QLR_TRY_VOID(entries("previous_store_entries", intent.previous_store_entries));
  QLR_TRY_VOID(entries("previous_archive_entries", intent.previous_archive_entries));
  QLR_TRY_VOID(entries("restored_store_entries", intent.restored_store_entries));
  QLR_TRY_VOID(entries("restored_archive_entries", intent.restored_archive_entries));
  auto state = [&](const char* key, std::optional<std::string>& out) -> Result<void> {
    std::string read;
    QLR_TRY_VOID(tree(key, read));
    // An empty text counts as no state, so a state that is set is never empty.
    if (!read.empty()) out = std::move(read);
    return {};
  };
  QLR_TRY_VOID(state("previous_store_state", intent.previous_store_state));
  QLR_TRY_VOID(state("restored_store_state", intent.restored_store_state));
  // The device key decides: with it, a missing or invalid type makes the whole record damaged;
  // without it, a lone type is ignored.
  if (v.find("emptied_device") != nullptr)
    intent.emptied_on = InstallIntent::FileSystem{QLR_TRY(inode("emptied_device")), QLR_TRY(inode("emptied_fs_type"))};
  return intent;
}

}  // namespace

Result<void> write_install_intent(const fs::path& backup, const InstallIntent& intent) {
  return replace_json_file(intent_path(backup), intent_temp_path(backup), intent_to_json(intent));
}

// Four outcomes: a decoded intent; neither intent nor damage when there is no file; damage when
// this copy is unusable; an error when the failure may lie beyond this one file.
Result<IntentFile> read_intent_file(const fs::path& folder) {
  const fs::path path = intent_path(folder);
  auto read_error = [&](int err) {
    return "lecture de " + display_path(path) + " : " + platform::system_error_text(err);
  };
  // A copy this account may not read, or one a disk that still answers
  // cannot give back, is as a damaged one: the other copy may serve.
  auto unreadable = [&](int err) -> Result<IntentFile> {
    struct stat st {};
    // lstat needs only passage through the folders, so its success shows that the file is there
    // and its own access is refused. Should it fail too, the folder itself may be closed, and that
    // is an error.
    if (err == EACCES && ::lstat(path.c_str(), &st) == 0) {
      char mode[8];
      // The mask drops the file type bits: a regular file of st_mode 0100200 gives "0200". Four
      // digits and the final NUL fit the buffer.
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return IntentFile{std::nullopt, "droits " + std::string(mode) + " : " + platform::system_error_text(err), err};
    }
    // A folder that still answers puts the fault on this file; otherwise the whole disk may be
    // gone, and the other copy with it.
    if (err == EIO && ::stat(folder.c_str(), &st) == 0)
      return IntentFile{std::nullopt, platform::system_error_text(err), err};
    return fail(read_error(err));
  };
  // Only a regular file is a copy of the record: a link is not followed,
  // and a pipe, a device, a socket or a folder at its name is read as no
  // record at all, which the other copy may stand in for. What is told so
  // is never opened (a device's open may act on its hardware); what takes
  // its place meanwhile is opened without waiting.
  auto no_record = [](unsigned mode) {
    return IntentFile{std::nullopt, entry_kind_text(mode) + ", pas un fichier ordinaire"};
  };
  if (struct stat st {}; ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return no_record(st.st_mode);
  // A link put there since the lstat makes the open fail, and a pipe without a writer opens at
  // once instead of blocking.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Kept before the lstat below, which may overwrite errno; unreadable must judge the open's own
    // error.
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // Only a name that is not there means no record. Any other lstat failure falls through to
      // the open's error.
      if (errno == ENOENT) return IntentFile{};
    } else if (!S_ISREG(st.st_mode)) {
      return no_record(st.st_mode);
    }
    return unreadable(err);
  }
  // Asked of the descriptor, not the path: it tells what was really opened, even if the name
  // changed hands after the first lstat.
  if (struct stat st {}; ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return no_record(st.st_mode);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal came before any byte was read: nothing is lost, so the read is tried again.
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      const int err = errno;
      ::close(fd);
      return unreadable(err);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = json::parse(text);
  // Bytes that were read but do not parse, or parse without making a record, are damage with
  // `unread` left at 0.
  if (!parsed) return IntentFile{std::nullopt, parsed.error().to_string()};
  auto intent = intent_from_json(*parsed);
  if (!intent) return IntentFile{std::nullopt, intent.error()};
  return IntentFile{std::move(*intent), {}};
}

Result<std::optional<InstallIntent>> read_install_intent(const fs::path& backup) {
  IntentFile file = QLR_TRY(read_intent_file(backup));
  // Here damage is an error, so an empty result can only mean that no record exists.
  if (!file.damage.empty()) return fail("lecture de " + display_path(intent_path(backup)) + " : " + file.damage);
  return std::move(file.intent);
}

bool record_leftover(const fs::path& temp) {
  // Repeats the JSON writer's layout to the byte, with its line break and two-space indent; if
  // that layout changes, real leftovers are no longer recognised.
  const std::string opening = std::string("{\n  \"format\": \"") + kIntentFormat + "\"";
  const std::optional<std::string> head = regular_file_start(temp, opening.size());
  // The file's start must be a prefix of the opening, not the reverse: a file cut after the brace
  // matches, as does an empty one, while a single differing byte does not.
  return head && opening.starts_with(*head);
}

Result<void> remove_install_intent(const fs::path& backup) {
  const fs::path path = intent_path(backup);
  (void)platform::remove_file(intent_temp_path(backup));
  // A record already gone is no failure, so a removal cut short can be run again and still reaches
  // the sync below.
  if (auto removed = platform::remove_file(path); !removed && removed.error().code != ENOENT)
    return fail("suppression de " + display_path(path) + " : " + removed.error().text);
  // Until the folder is synced, a power cut could bring the record back and make a finished
  // installation look unfinished.
  if (auto synced = platform::sync_dir(backup); !synced)
    return fail("suppression de " + display_path(path) + " : " + synced.error().text);
  return {};
}

}  // namespace qlr::app
