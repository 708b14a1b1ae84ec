/*
 * Turns an export receipt into a French Markdown summary and writes it as INVENTAIRE.md in the
 * output folder. inventory_text only formats and touches no file; write_inventory calls it before
 * opening anything, then writes, syncs and closes in that order. A failure at any of these steps
 * comes back as text with the same prefix, and success is returned only after the close.
 */
#include "app/bundle/inventory.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "app/bundle/receipts.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace {

// A name on one line of its own: a control character (the carriage return
// ending a folder-icon file's name) is shown as U+FFFD.
std::string one_line(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // The cast keeps UTF-8 names whole: where char is signed, a byte such as 0xC3 is negative and
    // would pass for a control character. "Icon" plus a carriage return becomes "Icon" plus the
    // three bytes of U+FFFD.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += "\xEF\xBF\xBD";
    else out += c;
  }
  return out;
}

}  // namespace

std::string inventory_text(const ExportReceipt& r) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::string t;
  t += "# Inventaire de récupération Quorin 0.2\n";
  t += "\n";
  t += "- Bundle : `" + r.bundle + "`\n";
  t += "- SHA-256 : `" + r.bundle_sha256 + "`\n";
  t += "- Espaces : " + n(r.workspaces) + "\n";
  t += "- Sujets : " + n(r.subjects) + "\n";
  t += "- Atomes : " + n(r.atoms) + "\n";
  t += "- Relations : " + n(r.relations) + "\n";
  t += "- Atomes restaurables directement sans modèle : " + n(r.directly_restorable_atoms) + "\n";
  t += "- Éléments conservés pour retraitement V3 : " + n(r.requires_reprocessing) + "\n";
  t += "- Éléments conservés sans correspondance directe : " + n(r.preserved_without_direct_mapping) + "\n";
  // The repair line and the list of left-out entries appear only when the receipt has them.
  if (r.source_repair) t += "- Réparation de la copie : " + *r.source_repair + "\n";
  if (!r.source_entries_left_out.empty()) {
    t += "- Fichiers d'autres programmes laissés hors de la copie : " + n(r.source_entries_left_out.size()) + "\n";
    for (const std::string& entry : r.source_entries_left_out) t += "  - `" + one_line(entry) + "`\n";
  }
  t += "\n";
  t += "Le détail des éléments à retraiter se trouve dans `reprocessing-manifest.json`.\n";
  t += "Les notes et comptes rendus restent dans le bundle, y compris ceux créés\n";
  t += "avant l'ajout explicite du rôle `Evidence`. Ils ne sont pas convertis\n";
  t += "silencieusement en connaissances V3.\n";
  return t;
}

Result<void> write_inventory(const std::filesystem::path& output, const ExportReceipt& receipt) {
  const std::string text = inventory_text(receipt);
  auto failed = [](int err) { return "écriture de l'inventaire : " + platform::system_error_text(err); };
  int fd = ::open((output / "INVENTAIRE.md").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(failed(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so `done` marks where the next call goes on.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // Interrupted before any byte was taken: the same range is tried again.
      if (errno == EINTR) continue;
      // Kept before the close, which may set errno itself.
      int err = errno;
      ::close(fd);
      return fail(failed(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The receipt printed after it promises the whole folder: its bytes must
  // outlast a power cut as the other files' do.
  if (auto synced = platform::sync_open_file(fd, output / "INVENTAIRE.md"); !synced) {
    ::close(fd);
    return fail("écriture de l'inventaire : " + synced.error().text);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return fail(failed(errno));
  return {};
}

}  // namespace qlr::app
