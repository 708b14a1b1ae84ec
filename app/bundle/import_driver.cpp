// The fixed phase order of a bundle import and its counts.
#include "app/bundle/bundle_import.h"

#include <optional>
#include <string>
#include <utility>

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/common/interruption.h"

namespace qlr::app {

LegacyWorkspace fallback_workspace(const LegacyBundle& bundle) {
  LegacyWorkspace w;
  w.id = "missing-workspace";
  w.name = "Mémoire Quorin 0.2 récupérée";
  w.created_at = bundle.exported_at;
  w.updated_at = bundle.exported_at;
  return w;
}

LegacySubject orphan_subject(const LegacyBundle& bundle) {
  LegacySubject s;
  s.id = "orphaned-memory";
  s.subject_type = "Projet";
  s.name = "Souvenirs sans sujet récupérés";
  s.description = "Portée d'origine absente de la base 0.2";
  s.tags = {"récupération"};
  s.origin = "system";
  s.lifecycle = "established";
  s.created_at = bundle.exported_at;
  s.updated_at = bundle.exported_at;
  return s;
}

namespace {

void count(bool made, std::uint64_t& created, std::uint64_t& existing) { ++(made ? created : existing); }

// An apply that ended whole over them would leave notes the profile shows
// without what they say; verify, which never opens the archive, would not
// see it.
ErrorText lacking_contents_text(std::uint64_t lacking) {
  const bool one = lacking == 1;
  return "l'archive du profil n'a plus le contenu de " + std::to_string(lacking) +
         (one ? " note déjà présente" : " notes déjà présentes") + ", et le paquet ne " + (one ? "le" : "les") +
         " contient pas à l'identique : cet apply ne peut pas " + (one ? "le" : "les") + " remettre";
}

}  // namespace

Result<ImportReport> import_bundle(const ImportPorts& store, LegacyBundle bundle) {
  ImportReport report;
  NodeTable workspaces, subjects, knowledge;

  // Each record is one synced transaction: a stop signal is looked at
  // before each, so that a large bundle stops within one record.
  for (const LegacyWorkspace& w : bundle.workspaces) {
    QLR_TRY_VOID(stop_if_interrupted("import"));
    Imported got = QLR_TRY(import_workspace(store, w));
    workspaces.insert_or_assign(w.id, got.first);
    count(got.second, report.workspaces_created, report.workspaces_existing);
  }

  std::optional<model::NodeId> fallback;
  bool needs_fallback = workspaces.empty();
  for (const LegacySubject& s : bundle.subjects)
    if (!s.workspace_id || !workspaces.contains(*s.workspace_id)) needs_fallback = true;
  if (needs_fallback) {
    Imported got = QLR_TRY(import_workspace(store, fallback_workspace(bundle)));
    count(got.second, report.workspaces_created, report.workspaces_existing);
    fallback = got.first;
  }

  for (const LegacySubject& s : bundle.subjects) {
    QLR_TRY_VOID(stop_if_interrupted("import"));
    std::optional<model::NodeId> home = fallback;
    if (s.workspace_id) {
      if (auto it = workspaces.find(*s.workspace_id); it != workspaces.end()) home = it->second;
    }
    if (!home) return fail("aucun espace V3 pour le sujet " + s.id);
    Imported got = QLR_TRY(import_subject(store, s, *home));
    subjects.insert_or_assign(s.id, got.first);
    count(got.second, report.subjects_created, report.subjects_existing);
  }

  QLR_TRY_VOID(import_subject_parents(store, bundle.subjects, subjects, report));

  std::optional<model::NodeId> orphan;
  bool needs_orphan = false;
  for (const LegacyAtom& a : bundle.atoms)
    if (a.scope == "Subject" && (!a.subject_id || !subjects.contains(*a.subject_id))) needs_orphan = true;
  if (needs_orphan) {
    std::optional<model::NodeId> home = fallback;
    if (!home && !workspaces.empty()) home = workspaces.begin()->second;
    if (!home) return fail(ErrorText("aucun espace pour les atomes orphelins"));
    Imported got = QLR_TRY(import_subject(store, orphan_subject(bundle), *home));
    count(got.second, report.subjects_created, report.subjects_existing);
    orphan = got.first;
  }

  std::uint64_t lacking = 0;
  for (LegacyAtom& a : bundle.atoms) {
    QLR_TRY_VOID(stop_if_interrupted("import"));
    if (reprocessing_reason(a)) {
      ++report.requires_reprocessing;
      continue;
    }
    if (auto reason = preserved_only_reason(a)) {
      report.skipped.push_back({"memory_atom", a.id, std::move(*reason)});
      continue;
    }
    model::Scope scope;
    if (a.scope == "Profile") {
      scope = model::Scope::profile();
    } else if (a.scope == "Subject") {
      std::optional<model::NodeId> subject = orphan;
      if (a.subject_id) {
        if (auto it = subjects.find(*a.subject_id); it != subjects.end()) subject = it->second;
      }
      if (!subject) return fail("sujet introuvable pour l'atome " + a.id);
      scope = model::Scope::subject(*subject);
    } else {
      report.skipped.push_back({"memory_atom", a.id, "portée 0.2 inconnue : " + a.scope});
      continue;
    }
    // The content goes to the import alone; a refusal is told from the
    // other fields, kept here.
    std::string content = std::exchange(a.content, {});
    LegacyAtom given = a;
    given.content = std::move(content);
    auto got = import_atom(store, std::move(given), scope);
    if (!got) {
      // Verify leaves out an atom the model refuses, as it does one kept
      // only; one that failed on the copy's store or archive it would find
      // missing after an apply that said it succeeded.
      std::optional<std::string> refused = atom_refusal(a);
      if (!refused) return fail(std::move(got.error()));
      report.skipped.push_back({"memory_atom", a.id, std::move(*refused)});
      continue;
    }
    knowledge.insert_or_assign(a.id, got->id);
    count(got->made, report.knowledge_created, report.knowledge_existing);
    if (got->content == FoundContent::put_back) ++report.knowledge_contents_restored;
    if (got->content == FoundContent::lacking) ++lacking;
  }
  if (lacking != 0) return fail(lacking_contents_text(lacking));

  for (const LegacyRelation& r : bundle.relations) {
    QLR_TRY_VOID(stop_if_interrupted("import"));
    auto accepted = import_relation(store, r, knowledge);
    std::string legacy_id = r.id.value_or("");
    if (!accepted) {
      report.skipped.push_back({"memory_edge", std::move(legacy_id), std::move(accepted.error())});
    } else if (*accepted) {
      ++report.relations_created_or_existing;
    } else {
      report.skipped.push_back({"memory_edge", std::move(legacy_id), "une extrémité n'a pas été restaurée"});
    }
  }
  return report;
}

}  // namespace qlr::app
