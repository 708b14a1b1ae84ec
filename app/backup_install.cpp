#include "app/backup_install.h"

#include <string>

#include "app/profile_files.h"
#include "app/unicode_text.h"

namespace qlr::app {

namespace {

struct Rollback {
  explicit Rollback(const RenameStep& step) : rename(step) {}
  const RenameStep& rename;
  std::string notes;  // one " ; ..." sentence per failed roll-back rename

  bool undo(const fs::path& from, const fs::path& to, const std::string& what_failed) {
    auto done = rename(from, to);
    if (!done) notes += " ; " + what_failed + " " + display_path(from) + " (" + done.error().text + ")";
    return done.has_value();
  }
};

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

RenameStep no_replace_rename() {
  return [](const fs::path& from, const fs::path& to) { return platform::rename_no_replace(from, to); };
}

Result<void> backup_and_install(const fs::path& profile, const fs::path& staging,
                                const fs::path& backup, const RenameStep& rename) {
  const fs::path live_store = profile / "cognition";
  const fs::path live_archive = profile / "archive";
  const fs::path restored_store = staging / "cognition";
  const fs::path restored_archive = staging / "archive";

  QLR_TRY_VOID(create_new_dir(backup));
  const fs::path saved_store = QLR_TRY(check_dir_entry_name(backup, "cognition"));
  const fs::path saved_archive = QLR_TRY(check_dir_entry_name(backup, "archive"));
  const fs::path set_aside = backup / "failed-cognition";

  // `restored` tells where the restored copy lies once the roll-back ran.
  auto report = [&](std::string text, Rollback& rb, const std::string& restored) -> Result<void> {
    if (!rb.notes.empty())
      text += rb.notes + " ; " + restored + " ; le profil " + display_path(profile) +
              " est incomplet, remettez ces dossiers en place";
    return fail(std::move(text));
  };
  const std::string restored_in_staging = "la copie restaurée est dans " + display_path(staging);
  constexpr const char* kStoreBack = "la cognition précédente n'a pas pu revenir et reste dans";
  constexpr const char* kArchiveBack = "l'archive précédente n'a pas pu revenir et reste dans";

  if (auto r = rename(live_store, saved_store); !r)
    return fail("mise en sauvegarde de la cognition : " + r.error().text);

  const bool had_archive = entry_exists(live_archive);
  if (had_archive) {
    if (auto r = rename(live_archive, saved_archive); !r) {
      Rollback rb{rename};
      rb.undo(saved_store, live_store, kStoreBack);
      return report("mise en sauvegarde de l'archive : " + r.error().text, rb, restored_in_staging);
    }
  }

  if (auto r = rename(restored_store, live_store); !r) {
    Rollback rb{rename};
    rb.undo(saved_store, live_store, kStoreBack);
    if (had_archive) rb.undo(saved_archive, live_archive, kArchiveBack);
    return report("installation de la cognition restaurée : " + r.error().text, rb, restored_in_staging);
  }

  if (auto r = rename(restored_archive, live_archive); !r) {
    Rollback rb{rename};
    // The restored store has left the staging folder by now: the text must
    // point at where it really is, or the user hunts for it in vain.
    const bool set_aside_done =
        rb.undo(live_store, set_aside, "la cognition restaurée n'a pas pu être écartée et reste dans");
    rb.undo(saved_store, live_store, kStoreBack);
    if (had_archive) rb.undo(saved_archive, live_archive, kArchiveBack);
    return report("installation de l'archive restaurée : " + r.error().text, rb,
                  "la cognition restaurée est dans " + display_path(set_aside_done ? set_aside : live_store) +
                      " et l'archive restaurée dans " + display_path(restored_archive));
  }

  (void)platform::remove_empty_dir(staging);
  return {};
}

}  // namespace qlr::app
