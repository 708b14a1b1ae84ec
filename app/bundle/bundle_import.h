// The import of a decoded legacy bundle into a V3 store: workspaces,
// subjects and their parents, memory atoms and relations, with the two
// fallback records for what the legacy store left without a home.
//
// Every node is looked up by its logical key before it is made, and the
// store keeps one relation per key, so a second run of the same bundle
// makes nothing new. Found nodes are never updated; only a found note's
// content that the archive lacks is put back. There is no enclosing
// transaction: what a failed run wrote stays.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bundle/receipts.h"
#include "app/common/error.h"
#include "model/ids.h"

namespace qlr::model {
class Scope;
}

namespace qlr::ports {
class NodeStore;
class GraphStore;
class SearchIndex;
class BlobArchive;
}  // namespace qlr::ports

namespace qlr::app {

struct LegacyBundle;
struct LegacyWorkspace;
struct LegacySubject;
struct LegacyAtom;
struct LegacyRelation;

// The operations the import reaches the staging copy through; the
// archived-store adapter provides all four.
struct ImportPorts {
  ports::NodeStore& nodes;
  ports::GraphStore& graph;
  ports::SearchIndex& search;
  ports::BlobArchive& blobs;
};

// Legacy id (compared exactly) to the node made or found for it.
using NodeTable = std::map<std::string, model::NodeId>;

// The node's id and whether this call made it (false: found by key).
using Imported = std::pair<model::NodeId, bool>;

Result<Imported> import_workspace(const ImportPorts& store, const LegacyWorkspace& workspace);
Result<Imported> import_subject(const ImportPorts& store, const LegacySubject& subject,
                                const model::NodeId& workspace);
// One belongs_to_subject relation per subject with a parent; an unknown
// parent is a "subject_relation" Skipped record.
Result<void> import_subject_parents(const ImportPorts& store, const std::vector<LegacySubject>& subjects,
                                    const NodeTable& subject_table, ImportReport& report);
// What a found note's content came to: `whole` (inline, or its blob in the
// archive), `put_back` (the archive lacked it and the atom held the same
// bytes), `lacking` (the archive lacks it and the atom holds other bytes).
// A note made by the call is `whole`.
enum class FoundContent { whole, put_back, lacking };

struct ImportedAtom {
  model::NodeId id;
  bool made = false;
  FoundContent content = FoundContent::whole;
  friend bool operator==(const ImportedAtom&, const ImportedAtom&) = default;
};

// The atom's content ends in its text row, moved, not copied.
Result<ImportedAtom> import_atom(const ImportPorts& store, LegacyAtom atom, const model::Scope& scope);
// The text import_atom fails with when the model refuses the atom's own
// fields (a source id over its bound...), found without a store; none when
// the atom can become a node.
std::optional<std::string> atom_refusal(const LegacyAtom& atom);
// False when an end has no knowledge node; nothing is written before the
// store call.
Result<bool> import_relation(const ImportPorts& store, const LegacyRelation& relation,
                             const NodeTable& knowledge_table);

// An atom the model refuses and a relation that fails become Skipped
// records and the run goes on; any other failure, an atom's store or
// archive failure included, ends it with its text unchanged. Found notes
// whose content stays lacking end it after the atoms, with their count.
// The atoms' contents are moved out of `bundle`.
Result<ImportReport> import_bundle(const ImportPorts& store, LegacyBundle bundle);

// The fallback records, dated by the bundle's export time.
LegacyWorkspace fallback_workspace(const LegacyBundle& bundle);
LegacySubject orphan_subject(const LegacyBundle& bundle);

}  // namespace qlr::app
