/*
 * Implements the rules for node state: lookup tables for kinds and statuses, checks on rights,
 * content and attributes, and the step from one state to the next. NodeState::create and
 * apply_change both fill a complete state and then run NodeState::validate, which calls the checks
 * of the parts and returns the first failure. The state doesn't store its kind, so callers must
 * pass the node's own kind each time. Several tables are indexed by enum value or variant index
 * and must follow the declaration order in the header.
 */
#include "model/node.h"

#include <array>
#include <cmath>
#include <utility>

namespace qlr::model {

namespace {

struct NodeKindInfo {
  std::string_view name;
  uint64_t inline_limit;
};

// Row n belongs to the NodeKind with value n: `turn` has value 3 and so a limit of 16384 bytes. A
// kind added to the enum needs its row at the same position, or later kinds take the wrong name
// and limit.
constexpr std::array<NodeKindInfo, 17> kNodeKinds{{
    {"workspace", 4096},
    {"subject", 4096},
    {"session", 4096},
    {"turn", 16384},
    {"note", 16384},
    {"synthesis", 16384},
    {"episode", 32768},
    {"learning", 4096},
    {"knowledge", 8192},
    {"document", 2048},
    {"source", 2048},
    {"agent", 4096},
    {"automation", 4096},
    {"work", 4096},
    {"configuration", 4096},
    {"objective", 32768},
    {"workstream", 32768},
}};

// Indexed by NodeStatus in the same way, so the order must match the enum.
constexpr std::array<std::string_view, 7> kStatuses{"proposed", "active",   "contested", "revoked",
                                                    "resolved", "obsolete", "archived"};

}  // namespace

// The index isn't range-checked here or in the two similar lookups below; the argument must be a
// declared enumerator.
std::string_view as_str(NodeKind kind) { return kNodeKinds[static_cast<size_t>(kind)].name; }
uint64_t inline_limit(NodeKind kind) { return kNodeKinds[static_cast<size_t>(kind)].inline_limit; }
bool is_memory(NodeKind kind) { return kind == NodeKind::learning || kind == NodeKind::knowledge; }
std::string_view as_str(NodeStatus status) { return kStatuses[static_cast<size_t>(status)]; }

NodeHeader NodeHeader::create(NodeKind kind, std::optional<LogicalKey> logical_key, Scope scope,
                              Provenance provenance, UtcTime created_at) {
  NodeHeader h;
  h.id = NodeId::create();
  h.kind = kind;
  h.logical_key = std::move(logical_key);
  h.scope = std::move(scope);
  h.created_at = created_at;
  h.provenance = std::move(provenance);
  return h;
}

// ---- rights, content ----

std::string_view field_name(Right right) {
  // Without a default case, a compiler can warn about an enumerator that has no case. The return
  // after the switch serves values outside the enum.
  switch (right) {
    case Right::Retained: return "retained";
    case Right::Transmissible: return "transmissible";
    case Right::Applied: return "applied";
  }
  return "retained";
}

Rights Rights::retained_only(std::vector<Scope> scopes) {
  Rights r;
  r.retained = true;
  r.scopes = std::move(scopes);
  return r;
}

Rights Rights::full(std::vector<Scope> scopes) {
  Rights r;
  r.retained = r.transmissible = r.applied = true;
  r.scopes = std::move(scopes);
  return r;
}

bool Rights::grants(Right right) const {
  switch (right) {
    case Right::Retained: return retained;
    case Right::Transmissible: return transmissible;
    case Right::Applied: return applied;
  }
  // A value outside the enum grants nothing.
  return false;
}

Result<void> Rights::validate() const {
  // The rights form a chain, so four flag combinations pass: none, retained, retained with
  // transmissible, and all three. `applied` alone gets past this test and fails the next one.
  if (transmissible && !retained)
    return fail(ModelError::invariant("transmissible suppose conservé"));
  if (applied && !transmissible)
    return fail(ModelError::invariant("appliqué suppose transmissible"));
  if (reserves.size() > kMaxReserves) return fail(ModelError::invariant("au plus 32 réserves"));
  return {};
}

Result<Content> Content::with_inline(NodeKind kind, std::string text) {
  const uint64_t limit = inline_limit(kind);
  // The bound is inclusive: a `document` accepts 2048 bytes and refuses 2049.
  if (text.size() > limit)
    return fail(ModelError::bound_exceeded("content.inline", limit, text.size()));
  Content c;
  c.inline_ = std::move(text);
  return c;
}

Result<Content> Content::with_blob(BlobRef blob, std::string excerpt) {
  if (excerpt.size() > kMaxExcerptBytes)
    return fail(ModelError::bound_exceeded("content.excerpt", kMaxExcerptBytes, excerpt.size()));
  Content c;
  c.blob = std::move(blob);
  // The excerpt is set even when the text is empty, and an empty excerpt doesn't compare equal to
  // an absent one.
  c.excerpt = std::move(excerpt);
  return c;
}

// Repeats the factories' size checks because the fields are public and the kind may differ: 10000
// bytes built for a `turn` fail here for a `document`. Content with neither text nor blob passes.
Result<void> Content::validate(NodeKind kind) const {
  const uint64_t limit = inline_limit(kind);
  if (inline_ && inline_->size() > limit)
    return fail(ModelError::bound_exceeded("content.inline", limit, inline_->size()));
  if (excerpt && excerpt->size() > kMaxExcerptBytes)
    return fail(ModelError::bound_exceeded("content.excerpt", kMaxExcerptBytes, excerpt->size()));
  if (inline_ && blob)
    return fail(ModelError::invariant("contenu en ligne ou en blob, pas les deux"));
  return {};
}

// ---- attribute values ----

bool operator==(const AttrValue& a, const AttrValue& b) { return a.v_ == b.v_; }

namespace {

// Only text and floats can fail. A list or object would pass unexamined, so the caller must handle
// those itself.
Result<void> validate_leaf(const AttrValue& v) {
  if (const std::string* text = v.as_text()) {
    if (text->size() > AttrValue::kMaxTextBytes)
      return fail(
          ModelError::bound_exceeded("attribute.text", AttrValue::kMaxTextBytes, text->size()));
  } else if (v.type() == AttrValue::Type::float_) {
    if (!std::isfinite(v.as_float()))
      return fail(ModelError::invariant("attribut flottant non fini"));
  }
  return {};
}

}  // namespace

Result<void> AttrValue::validate() const {
  // An explicit stack instead of recursion: a value built in code may nest
  // deeper than any reader admits. Children are pushed in reverse so they
  // pop in order: the walk stays depth-first, an object key is checked just
  // before its value's subtree, and the first error is the earliest one.
  struct Item {
    // Points into the tree being checked, so no value is copied during the walk.
    const AttrValue* value;
    const std::string* key;  // an object key to check before the value, or nullptr
    size_t enclosing;        // lists and objects around the value
  };
  // The outermost list has 0 around it and the 32nd nested one has 31, which passes; the 33rd has
  // 32 and fails. A leaf inside the 32nd is still accepted, as only lists and objects are tested.
  const auto too_deep = [](size_t enclosing) { return enclosing >= kMaxNesting; };
  std::vector<Item> pending{{this, nullptr, 0}};
  while (!pending.empty()) {
    // Taken as a copy: pop_back destroys the element, and later pushes may reallocate the vector.
    const Item item = pending.back();
    pending.pop_back();
    if (item.key != nullptr) QLR_TRY_VOID(validate_kebab_key("attribute.object.key", *item.key));
    const AttrValue& v = *item.value;
    switch (v.type()) {
      case Type::list: {
        if (too_deep(item.enclosing))
          return fail(ModelError::invariant("attribut imbriqué sur plus de 32 niveaux"));
        const auto& items = v.as_list();
        // Tested before the children are pushed, so an oversized list doesn't inflate the stack.
        if (items.size() > kMaxListItems)
          return fail(ModelError::invariant("liste d'attribut trop longue"));
        for (auto it = items.rbegin(); it != items.rend(); ++it)
          pending.push_back({&*it, nullptr, item.enclosing + 1});
        break;
      }
      case Type::object: {
        if (too_deep(item.enclosing))
          return fail(ModelError::invariant("attribut imbriqué sur plus de 32 niveaux"));
        const auto& entries = v.as_object();
        if (entries.size() > kMaxObjectEntries)
          return fail(ModelError::invariant("objet d'attribut trop large"));
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
          pending.push_back({&it->second, &it->first, item.enclosing + 1});
        break;
      }
      default: QLR_TRY_VOID(validate_leaf(v));
    }
  }
  return {};
}

// ---- node state ----

Result<NodeState> NodeState::create(NodeKind kind, std::string title, Content content,
                                    NodeStatus status, Rights rights, UtcTime updated_at) {
  NodeState s;
  s.status = status;
  s.rights = std::move(rights);
  s.title = std::move(title);
  s.content = std::move(content);
  s.version = 1;
  s.updated_at = updated_at;
  // Runs on the finished state, so a new node meets the same rules as a changed one.
  QLR_TRY_VOID(s.validate(kind));
  return s;
}

Result<void> NodeState::validate(NodeKind kind) const {
  QLR_TRY_VOID(validate_bounded_text("title", title, kMaxTitleBytes));
  QLR_TRY_VOID(content.validate(kind));
  QLR_TRY_VOID(rights.validate());
  // The count is checked before the entries. The map then yields keys in ascending order, so with
  // several bad attributes the error concerns the smallest key.
  if (attributes.size() > kMaxAttributes)
    return fail(
        ModelError::invariant_string("au plus " + std::to_string(kMaxAttributes) + " attributs"));
  for (const auto& [key, value] : attributes) {
    QLR_TRY_VOID(validate_kebab_key("attribute.key", key));
    QLR_TRY_VOID(value.validate());
  }
  if (version == 0) return fail(ModelError::invariant("la version commence à 1"));
  return {};
}

std::string_view StateChange::event_name() const {
  // Indexed by the variant index, so the order must match StateChange::Type: index 6,
  // remove_attribute, gives "node.attribute-removed". The returned view refers to a literal and
  // stays valid after the change is gone.
  static constexpr std::array<std::string_view, 8> kNames{
      "node.memory-governed", "node.status-set",    "node.rights-set",        "node.title-set",
      "node.content-set",     "node.attribute-set", "node.attribute-removed", "node.tombstoned"};
  return kNames[v_.index()];
}

Result<NodeState> NodeState::apply_change(NodeKind kind, StateChange change, UtcTime at) const {
  // A further tombstone is let through; it replaces the stored one and raises the version.
  if (tombstone && change.type() != StateChange::Type::tombstone)
    return fail(ModelError::invariant("un nœud au tombeau ne change plus"));
  // Adding 1 to the largest value would wrap to 0, which validate refuses as a version.
  if (version == UINT64_MAX) return fail(ModelError::invariant("version du nœud épuisée"));
  // Edits go to a copy, so a failure at any later step leaves the current state intact.
  NodeState next = *this;
  auto& v = change.v_;
  switch (change.type()) {
    case StateChange::Type::govern_memory: {
      if (!is_memory(kind)) return fail(ModelError::invariant("seule la mémoire se révise"));
      // Access is by index because std::string occurs twice in the variant, as title and as
      // attribute key, which rules out std::get by type.
      auto& g = std::get<0>(v);
      next.status = g.status;
      next.rights = std::move(g.rights);
      // Replaces the whole map instead of merging, so attributes absent from the change are lost.
      // Title and content stay.
      next.attributes = std::move(g.attributes);
      break;
    }
    case StateChange::Type::set_status: next.status = std::get<1>(v); break;
    case StateChange::Type::set_rights: next.rights = std::move(std::get<2>(v)); break;
    case StateChange::Type::set_title: next.title = std::move(std::get<3>(v)); break;
    case StateChange::Type::set_content: next.content = std::move(std::get<4>(v)); break;
    case StateChange::Type::set_attribute: {
      auto& a = std::get<5>(v);
      // Overwrites the value of an existing key. With 64 attributes present that still passes,
      // while a new key makes 65 and is refused by validate below.
      next.attributes.insert_or_assign(std::move(a.key), std::move(a.value));
      break;
    }
    // Removing an absent key is no error, and the version still rises.
    case StateChange::Type::remove_attribute: next.attributes.erase(std::get<6>(v)); break;
    case StateChange::Type::tombstone: next.tombstone = std::move(std::get<7>(v)); break;
  }
  next.version += 1;
  next.updated_at = at;
  // Checks the whole state, not just the changed field, so a status change also fails if, say, the
  // title breaks its rule.
  QLR_TRY_VOID(next.validate(kind));
  return next;
}

}  // namespace qlr::model
