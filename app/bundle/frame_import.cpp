// Workspace and subject nodes, and the subject-parent relations.
#include "app/bundle/bundle_import.h"

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/common/error_text.h"
#include "model/relation.h"
#include "ports/graph_store.h"
#include "ports/node_store.h"
#include "ports/store_records.h"

namespace qlr::app {

namespace {

// A frame record the model refuses stops the whole import: the text names
// it ("espace " or "sujet " + legacy id), so that the user can find it in
// the bundle. The store's own failures pass unchanged.
template <class T>
Result<T> named(std::string_view what, const std::string& id, Result<T>&& r) {
  // The legacy id goes into the text as it stands: a subject `42` whose title fails gives "sujet
  // 42 refusé : " and then the model's own words. A success is handed on by move.
  if (!r) return fail(std::string(what) + " " + id + " refusé : " + r.error());
  return std::move(r);
}

// The last steps of both frame records: the finished state is checked, then stored.
Result<Imported> store_frame(const ImportPorts& store, std::string_view what, const std::string& id,
                             model::NodeHeader header, model::NodeState state) {
  // The attributes were added after NodeState::create had made its checks, so the whole state is
  // validated once more. `header.kind` has to be read here, before the next line moves the header
  // away.
  QLR_TRY_VOID(named(what, id, as_text(state.validate(header.kind))));
  model::Node created = QLR_TRY(as_text(store.nodes.create(std::move(header), std::move(state))));
  return Imported{created.header.id, true};
}

}  // namespace

// The key is looked up first, so the date, title and attributes are worked out only for a
// workspace that is not there yet.
Result<Imported> import_workspace(const ImportPorts& store, const LegacyWorkspace& w) {
  model::LogicalKey key = QLR_TRY(legacy_logical_key("workspace", w.id));
  auto found = QLR_TRY(as_text(store.nodes.by_logical_key(key)));
  if (found) return Imported{found->header.id, false};

  // One instant dates the provenance, the header and the state alike; a workspace without a date
  // takes the time of the import.
  const UtcTime created_at = w.created_at.value_or(platform::now());
  model::Provenance provenance = QLR_TRY(named("espace", w.id, legacy_provenance("workspace", w.id, created_at)));
  model::NodeHeader header = model::NodeHeader::create(model::NodeKind::workspace, key, model::Scope::profile(),
                                                       std::move(provenance), created_at);
  // Truncation comes last, so the suffix counts towards kTitleBound and the finished title keeps
  // within it.
  std::string title = truncate_text(normalise_title(w.name) + " · récupéré 0.2", kTitleBound);
  model::NodeState state = QLR_TRY(named("espace", w.id, as_text(model::NodeState::create(
      model::NodeKind::workspace, std::move(title), model::Content::empty(), model::NodeStatus::active,
      model::Rights::retained_only({model::Scope::profile()}), created_at))));

  auto& a = state.attributes;
  a.insert_or_assign("icon", model::AttrValue::text("archive"));
  a.insert_or_assign("color", model::AttrValue::text("slate"));
  a.insert_or_assign("memory", model::AttrValue::boolean(true));
  a.insert_or_assign("connectors", model::AttrValue::boolean(false));
  a.insert_or_assign("documents", model::AttrValue::boolean(false));
  a.insert_or_assign("approvals", model::AttrValue::boolean(false));
  a.insert_or_assign("legacy-id", text_attribute(w.id));
  a.insert_or_assign("legacy-recovery", model::AttrValue::boolean(true));
  optional_text_attribute(a, "legacy-icon", w.icon);
  optional_text_attribute(a, "legacy-color", w.color);
  return store_frame(store, "espace", w.id, std::move(header), std::move(state));
}

// `workspace` must be the id of a node already made or found: it becomes the subject's scope, and
// the same scope limits its rights. That is why import_bundle goes through all workspaces, and the
// fallback if needed, before the first subject.
Result<Imported> import_subject(const ImportPorts& store, const LegacySubject& s,
                                const model::NodeId& workspace) {
  model::LogicalKey key = QLR_TRY(legacy_logical_key("subject", s.id));
  auto found = QLR_TRY(as_text(store.nodes.by_logical_key(key)));
  if (found) return Imported{found->header.id, false};

  const UtcTime created_at = s.created_at.value_or(platform::now());
  model::Provenance provenance = QLR_TRY(named("sujet", s.id, legacy_provenance("subject", s.id, created_at)));
  const model::Scope scope = model::Scope::workspace(workspace);
  model::NodeHeader header =
      model::NodeHeader::create(model::NodeKind::subject, key, scope, std::move(provenance), created_at);
  // Either sign is enough: a subject with `archived` false but lifecycle "archived" is stored as
  // archived. An absent lifecycle compares unequal, so the flag alone then decides.
  const bool archived = s.archived || s.lifecycle == "archived";
  model::NodeState state = QLR_TRY(named("sujet", s.id, as_text(model::NodeState::create(
      model::NodeKind::subject, truncate_text(normalise_title(s.name), kTitleBound), model::Content::empty(),
      archived ? model::NodeStatus::archived : model::NodeStatus::active, model::Rights::retained_only({scope}),
      created_at))));

  auto& a = state.attributes;
  a.insert_or_assign("type", text_attribute(s.subject_type.value_or("Projet")));
  a.insert_or_assign("legacy-id", text_attribute(s.id));
  optional_text_attribute(a, "objective", s.objective);
  optional_text_attribute(a, "description", s.description);
  optional_text_attribute(a, "origin", s.origin);
  optional_text_attribute(a, "legacy-lifecycle", s.lifecycle);
  optional_text_attribute(a, "legacy-icon", s.icon);
  optional_text_attribute(a, "legacy-color", s.color);
  tags_attribute(a, s.tags);
  return store_frame(store, "sujet", s.id, std::move(header), std::move(state));
}

// Runs once every subject has its node, since a parent may stand later in the list than its child.
// Both ends are found through `subject_table`, without asking the store.
Result<void> import_subject_parents(const ImportPorts& store, const std::vector<LegacySubject>& subjects,
                                    const NodeTable& subject_table, ImportReport& report) {
  for (const LegacySubject& s : subjects) {
    if (!s.parent_subject_id) continue;
    auto child = subject_table.find(s.id);
    auto parent = subject_table.find(*s.parent_subject_id);
    if (child == subject_table.end() || parent == subject_table.end()) {
      // The record carries the child's id, and its message the parent id that was looked for.
      report.skipped.push_back({"subject_relation", s.id, "parent absent : " + *s.parent_subject_id});
      continue;
    }
    // A relation from a node to itself is refused by the model; like a
    // missing parent, it is one bad item, not a reason to stop the import.
    if (child->second == parent->second) {
      report.skipped.push_back({"subject_relation", s.id, "sujet parent de lui-même : " + *s.parent_subject_id});
      continue;
    }
    // The latest date known for the subject dates the relation: its update, else its creation,
    // else now.
    const UtcTime at = s.updated_at.value_or(s.created_at.value_or(platform::now()));
    // The relation runs from child to parent; swapping the two ends would turn the hierarchy over.
    model::RelationKey key = QLR_TRY(
        as_text(model::RelationKey::create(child->second, parent->second, model::RelationType::belongs_to_subject)));
    // The child's id is enough to name the origin, because a subject holds at most one parent id.
    model::Provenance provenance = QLR_TRY(legacy_provenance("subject-parent", s.id, at));
    model::Relation relation =
        model::Relation::create(std::move(key), model::RelationStatus::validated, model::Confidence::certain(),
                                model::CreatedBy::system(), std::move(provenance), at);
    // The returned value is dropped: made now or already there, the relation adds one to the same
    // counter.
    QLR_TRY(as_text(store.graph.create_relation(std::move(relation))));
    ++report.relations_created_or_existing;
  }
  return {};
}

}  // namespace qlr::app
