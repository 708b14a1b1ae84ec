// Writes a small 0.2 store (namespace quorin, database vesk) into a new
// folder through the engine client on VeldrinKV: the four tables the export
// reads, with non-ASCII texts, an atom above the inline limit, atoms of each
// class the export sorts, an orphan and a subject that is its own parent.
//
//   qlr-legacy-demo-store <nouveau dossier>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "engine/client/client.h"
#include "platform/json.h"

namespace {

namespace fs = std::filesystem;
namespace client = qlr::engine::client;

// Every row without its id, under its table; ids are given apart so they
// stay record keys, not fields.
constexpr std::string_view kRows = R"json({
  "workspace": [
    {"id": "w-atelier", "name": "Atelier", "icon": "🛠", "color": "bleu",
     "created_at": "2024-11-02T08:15:00Z", "updated_at": "2025-01-20T17:40:12.5Z"},
    {"id": "w-maison", "name": "Maison — été", "icon": null, "color": null,
     "created_at": "2024-12-24T20:00:00Z", "updated_at": null}
  ],
  "subject": [
    {"id": "s-ecluse", "subject_type": "Projet", "workspace_id": "w-atelier", "parent_subject_id": null,
     "name": "Écluse de Saint-Léger", "objective": "Rénover la porte aval", "description": "Chantier d'hiver",
     "icon": null, "color": "vert", "tags": ["chantier", "rivière"], "origin": "user", "lifecycle": "established",
     "archived": false, "created_at": "2024-11-03T09:00:00Z", "updated_at": "2025-02-01T10:00:00Z"},
    {"id": "s-vannes", "subject_type": "Tâche", "workspace_id": "w-atelier", "parent_subject_id": "s-ecluse",
     "name": "Vannes et crémaillères", "created_at": "2024-11-04T09:00:00Z"},
    {"id": "s-jardin", "workspace_id": "w-maison", "parent_subject_id": "s-jardin",
     "name": "Jardin d'été", "lifecycle": "archived", "created_at": "2025-05-01T07:30:00Z"},
    {"id": "s-sans-espace", "workspace_id": "w-disparu", "name": "Carnet sans espace"}
  ],
  "memory_atom": [
    {"id": "a-cafe", "atom_type": "Preference", "memory_role": "Canonical", "scope": "Profile",
     "title": "Café  noir,\tsans sucre", "content": "Préfère le café noir, sans sucre — jamais après 16 h ☕.",
     "version": "3", "status": "Validé", "tags": ["goût"],
     "provenance": {"source": "conversation", "availability": "Ok", "trust_tier": "élevé"},
     "merged_sources": ["a-cafe-ancien"], "created_at": "2024-11-05T08:00:00Z", "updated_at": "2025-01-02T08:00:00Z"},
    {"id": "a-porte", "atom_type": "Fact", "scope": "Subject", "subject_id": "s-ecluse",
     "title": "Cote de la porte aval", "content": "La porte aval mesure 4,20 m × 3,10 m (relevé du 12 déc.).",
     "status": "Actif", "created_at": "2024-12-12T14:00:00Z"},
    {"id": "a-releve", "atom_type": "Document", "scope": "Subject", "subject_id": "s-vannes",
     "title": "Relevé complet des vannes", "content": "", "status": "Actif", "created_at": "2024-12-13T14:00:00Z"},
    {"id": "a-note", "atom_type": "NoteSession", "scope": "Profile", "title": "Note du tour 14",
     "content": "Résumé à reconstruire.", "status": "Actif"},
    {"id": "a-vide", "atom_type": "Fact", "scope": "Profile", "title": "Souvenir vide", "content": "  ",
     "status": "Actif"},
    {"id": "a-perdu", "atom_type": "Fact", "scope": "Subject", "subject_id": "s-efface",
     "title": "Fournisseur de joints", "content": "Les joints viennent de Lyon (délai 3 semaines).",
     "status": "Proposé"}
  ],
  "memory_edge": [
    {"id": "e-confirme", "from_atom": "a-porte", "to_atom": "a-releve", "relation_type": "Confirms",
     "score": 0.75, "reason": "même relevé", "status": "Validé", "created_by": "Human",
     "created_at": "2024-12-13T15:00:00Z"},
    {"id": "e-resonne", "from_atom": "a-cafe", "to_atom": "a-perdu", "relation_type": "ResonatesWith",
     "score": 0.4, "status": "Proposé", "created_by": "Resonance"},
    {"id": "e-note", "from_atom": "a-note", "to_atom": "a-cafe", "relation_type": "Confirms",
     "status": "Validé", "created_by": "Agent"}
  ]
})json";

// Well above the 8192-byte inline limit of knowledge nodes.
std::string large_content() {
  std::string text;
  // The size is tested before each line is added, so the text ends on a whole line and runs past
  // 12000 by less than one line. size() counts bytes, not letters, and so does the inline limit it
  // has to exceed. The numbering makes each line differ, and every run gives the same text.
  for (int i = 1; text.size() < 12000; ++i)
    text += "Vanne n° " + std::to_string(i) + " : crémaillère graissée, étanchéité vérifiée à l'œil.\n";
  return text;
}

// Returns the exit status 1, so that main can report and leave in one statement, "return
// failed(...)". Messages go to standard error; standard output carries just the final count.
int failed(const std::string& what) {
  std::cerr << "qlr-legacy-demo-store : " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A word such as --help is asked for the usage, not a folder's name.
  if (argc != 2 || argv[1][0] == '-') return failed("usage : qlr-legacy-demo-store <nouveau dossier>");
  // Made absolute so that the store's address does not depend on the working directory: "demo"
  // given from /tmp becomes /tmp/demo.
  const fs::path dir = fs::absolute(argv[1]);
  std::error_code ec;
  // Any existing path is refused, be it a file or an empty folder, so the demo rows never mix with
  // data already there.
  if (fs::exists(dir, ec)) return failed("la destination existe déjà : " + dir.string());

  auto parsed = qlr::json::parse(kRows);
  if (!parsed) return failed("données de démonstration illisibles");
  // Found by position: tables 0 and 1 are workspace and subject, 2 is memory_atom, and the first
  // member of each of its rows must be the id. Reordering kRows would leave the large text out
  // without an error.
  for (auto& row : parsed->as_object()[2].value.as_array())
    if (row.as_object()[0].value.as_string() == "a-releve") {
      // Replaces the value of a "content" member that must already be in the row; nothing is
      // inserted when the key is absent.
      for (auto& m : row.as_object())
        if (m.key == "content") m.value = qlr::json::Value(large_content());
    }

  auto db = client::connect_address("veldrinkv://" + dir.string()).wait();
  if (!db) return failed("ouverture de " + dir.string() + " : " + db.error().message());
  if (auto used = db->use_ns("quorin").use_db("vesk").wait(); !used)
    return failed("sélection quorin/vesk : " + used.error().message());

  std::size_t written = 0;
  // Bound by reference, since the loop moves the values out of the parsed rows; they can be walked
  // only once.
  for (auto& [table, rows] : parsed->as_object()) {
    for (auto& row : rows.as_array()) {
      std::string id;
      qlr::json::Value doc = qlr::json::Value::object();
      // Splits the row: "w-maison" becomes the record's key, while name, icon and the rest go into
      // doc. A null, such as its icon, is kept as a null field.
      for (auto& m : row.as_object()) {
        if (m.key == "id")
          id = m.value.as_string();
        else
          doc.insert(m.key, std::move(m.value));
      }
      // Times were datetimes in the 0.2 store, not texts.
      auto done = db->query("CREATE type::thing($tb, $id) CONTENT $doc;"
                            "UPDATE type::thing($tb, $id) SET created_at = <datetime> created_at "
                            "WHERE created_at != NONE AND created_at != NULL;")
                      .bind_host("tb", table)
                      .bind_host("id", id)
                      .bind_host("doc", doc)
                      .wait();
      // This catches a query that fails as a whole. The run ends at the first failure, and rows
      // written before it are not undone here.
      if (!done) return failed("écriture de " + table + ":" + id + " : " + done.error().message());
      // Each statement has its own result, so a failed CREATE (0) or UPDATE (1) is seen only by
      // taking it. The bound must follow the number of statements in the query.
      for (std::size_t i = 0; i < 2; ++i)
        if (auto rows_of = done->take_values(i); !rows_of)
          return failed("écriture de " + table + ":" + id + " : " + rows_of.error().message());
      // Counted once both statements have passed; a full run gives 2 + 4 + 6 + 3 = 15.
      ++written;
    }
  }
  std::printf("%zu enregistrements 0.2 écrits dans %s\n", written, dir.c_str());
  return 0;
}
