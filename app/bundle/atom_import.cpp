// Memory atoms become knowledge nodes, their content inline or in a blob.
#include "app/bundle/bundle_import.h"

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/common/error_text.h"
#include "ports/blob_archive.h"
#include "ports/node_records.h"
#include "ports/node_store.h"
#include "ports/search_index.h"

namespace qlr::app {

namespace {

// The content document's bytes around the quoted text.
constexpr std::string_view kDocumentFrame = R"({"text":,"basis":"inferred","sources":[],"notes":[]})";

void optional_instant_attribute(model::Attributes& a, const std::string& key, const std::optional<UtcTime>& t) {
  if (t) a.insert_or_assign(key, model::AttrValue::timestamp(*t));
}

// What an atom becomes but for its content, with every check the model
// makes on the atom's own fields; the content document, built from any
// text, is one it cannot refuse.
struct AtomNode {
  UtcTime created_at;
  model::Provenance provenance;
  model::NodeState state;  // content still empty
};

Result<AtomNode> atom_node(const LegacyAtom& atom, const model::Scope& scope) {
  const model::NodeStatus status = QLR_TRY(map_atom_status(atom.status));
  const bool available = !atom.provenance.availability || *atom.provenance.availability == "Ok";
  model::Rights rights = status == model::NodeStatus::active && available ? model::Rights::full({scope})
                                                                          : model::Rights::retained_only({scope});

  const UtcTime created_at = atom.created_at.value_or(platform::now());
  model::Provenance provenance = QLR_TRY(legacy_provenance("memory", atom.id, created_at));

  const UtcTime updated_at = atom.updated_at.value_or(created_at);
  model::NodeState state =
      QLR_TRY(as_text(model::NodeState::create(model::NodeKind::knowledge, truncate_text(normalise_title(atom.title), kTitleBound),
                                               model::Content::empty(), status, std::move(rights), updated_at)));

  const LegacyProvenance& p = atom.provenance;
  auto& a = state.attributes;
  a.insert_or_assign("type", text_attribute(atom.atom_type.value_or("Mémoire 0.2")));
  a.insert_or_assign("origin", text_attribute("legacy-import"));
  a.insert_or_assign("legacy-id", text_attribute(atom.id));
  optional_text_attribute(a, "legacy-logical-id", atom.logical_id);
  optional_text_attribute(a, "legacy-source", p.source);
  optional_text_attribute(a, "legacy-version", atom.version);
  optional_text_attribute(a, "legacy-content-hash", atom.content_hash);
  optional_text_attribute(a, "legacy-assimilation-key", atom.assimilation_key);
  optional_text_attribute(a, "legacy-external-id", p.external_id);
  optional_text_attribute(a, "legacy-source-excerpt", p.extrait);
  optional_text_attribute(a, "legacy-source-version", p.source_version);
  optional_text_attribute(a, "legacy-normalizer-version", p.normalizer_version);
  optional_text_attribute(a, "legacy-connector-instance", p.connector_instance);
  optional_text_attribute(a, "legacy-availability", p.availability);
  optional_text_attribute(a, "legacy-trust-tier", p.trust_tier);
  optional_text_attribute(a, "legacy-memory-level", atom.memory_level);
  optional_text_attribute(a, "legacy-memory-health", atom.memory_health);
  optional_text_attribute(a, "legacy-resolved-by", atom.resolved_by);
  optional_instant_attribute(a, "legacy-source-last-checked", p.last_checked);
  optional_instant_attribute(a, "legacy-resolved-at", atom.resolved_at);
  list_attribute(a, "legacy-merged-sources", atom.merged_sources);
  tags_attribute(a, atom.tags);
  QLR_TRY_VOID(as_text(state.validate(model::NodeKind::knowledge)));
  return AtomNode{created_at, std::move(provenance), std::move(state)};
}

// The document written straight into one buffer of its final size, as the
// compact writer would write it: a long content is not held again as a JSON
// tree and a grown text.
std::string content_document(const std::string& text) {
  std::string document;
  document.reserve(json::quoted_size(text) + kDocumentFrame.size());
  document += R"({"text":)";
  json::append_quoted(document, text);
  document += R"(,"basis":"inferred","sources":[],"notes":[]})";
  return document;
}

// A found note stays as it is, but the archive may lack the content it names
// (a profile kept from before the installation that brought it): the atom's
// document puts it back only when it is the very content named, bytes and
// size.
Result<FoundContent> found_content(const ImportPorts& store, const model::Node& node, const std::string& text) {
  const std::optional<model::BlobRef>& named = node.state.content.blob;
  if (!named) return FoundContent::whole;
  if (QLR_TRY(as_text(store.blobs.exists(named->hash.as_str())))) return FoundContent::whole;
  const std::string document = content_document(text);
  const std::span<const std::uint8_t> bytes = ports::text_bytes(document);
  if (bytes.size() != named->bytes || model::ContentHash::of_bytes(bytes) != named->hash) return FoundContent::lacking;
  (void)QLR_TRY(as_text(store.blobs.put(bytes, named->media_type, model::StreamId::node(node.header.id))));
  return FoundContent::put_back;
}

}  // namespace

std::optional<std::string> atom_refusal(const LegacyAtom& atom) {
  // Which scope the atom lands in changes nothing the model checks.
  auto node = atom_node(atom, model::Scope::profile());
  if (!node) return std::move(node.error());
  return std::nullopt;
}

Result<ImportedAtom> import_atom(const ImportPorts& store, LegacyAtom atom, const model::Scope& scope) {
  model::LogicalKey key = QLR_TRY(legacy_logical_key("memory", atom.id));
  auto found = QLR_TRY(as_text(store.nodes.by_logical_key(key)));
  if (found) {
    const FoundContent content = QLR_TRY(found_content(store, *found, atom.content));
    return ImportedAtom{found->header.id, false, content};
  }

  // Refused before the blob is written, so a refused atom leaves nothing.
  AtomNode node = QLR_TRY(atom_node(atom, scope));
  node.provenance.content_hash = model::ContentHash::of_text(atom.content);
  model::NodeHeader header =
      model::NodeHeader::create(model::NodeKind::knowledge, key, scope, std::move(node.provenance), node.created_at);

  model::Content content;
  {
    // The buffer goes once the blob holds it.
    std::string document = content_document(atom.content);
    if (document.size() <= model::inline_limit(model::NodeKind::knowledge)) {
      content = QLR_TRY(as_text(model::Content::with_inline(model::NodeKind::knowledge, std::move(document))));
    } else {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(document.data());
      model::BlobRef blob = QLR_TRY(as_text(store.blobs.put(std::span<const std::uint8_t>(bytes, document.size()),
                                                            "application/json", model::StreamId::node(header.id))));
      content = QLR_TRY(as_text(model::Content::with_blob(std::move(blob), content_excerpt(atom.content))));
    }
  }
  model::NodeState state = std::move(node.state);
  state.content = std::move(content);
  QLR_TRY_VOID(as_text(state.validate(model::NodeKind::knowledge)));

  model::Node created = QLR_TRY(as_text(store.nodes.create(std::move(header), std::move(state))));
  ports::TextDocument doc{created.header.id, model::NodeKind::knowledge, created.header.scope, created.state.title,
                          std::move(atom.content)};
  QLR_TRY_VOID(as_text(store.search.upsert_text(std::move(doc))));
  return ImportedAtom{created.header.id, true};
}

}  // namespace qlr::app
