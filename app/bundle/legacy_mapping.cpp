/*
 * Translates the words, ids and texts of 0.2 records into V3 model values, and decides which atoms
 * can be imported directly. The status and relation mappers match exact spellings and fail on an
 * unknown word, while the creator mapper falls back to the system. Titles and attribute texts are
 * trimmed or collapsed on Unicode white space, and long texts are cut on UTF-8 character
 * boundaries. The two reason functions explain why an atom is held back, and is_importable
 * requires both to be silent. The functions share no mutable state, so a result depends on the
 * arguments alone.
 */
#include "app/bundle/legacy_mapping.h"

#include <array>
#include <utility>

#include "app/bundle/legacy_bundle.h"
#include "app/common/unicode_text.h"
#include "platform/hash.h"

namespace qlr::app {

namespace {

// Three bytes in UTF-8; truncate_text reserves exactly that many, so both must change together.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// True for bytes of the form 10xxxxxx: 0xA9 masks to 0x80 and matches, the lead byte 0xC3 masks to
// 0xC0 and does not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Must list the same spellings as the table in map_atom_status. A word present only here would let
// an atom pass as importable and then fail in the mapping.
bool is_known_atom_status(std::string_view s) {
  for (std::string_view k : {"Proposé", "Validé", "Actif", "Resolved", "Obsolete", "Archivé"})
    if (s == k) return true;
  return false;
}

}  // namespace

Result<model::LogicalKey> legacy_logical_key(std::string_view kind, std::string_view legacy_id) {
  // Hashing gives the id part a fixed 64 hex digits whatever the id's length or characters. The
  // same kind and id always yield the same key, and the kind keeps equal ids of two lists apart.
  std::string text = "legacy:0.2:" + std::string(kind) + ":" + platform::sha256_hex(legacy_id);
  auto key = model::LogicalKey::create(std::move(text));
  if (!key) return fail(key.error().to_string());
  return std::move(*key);
}

Result<model::Provenance> legacy_provenance(std::string_view kind, std::string_view legacy_id,
                                            platform::UtcTime captured_at) {
  // The id goes in as is, not hashed as in the logical key, so the source record stays readable
  // from the provenance.
  auto p = model::Provenance::create(model::SourceKind::import,
                                     "quorin-0.2:" + std::string(kind) + ":" + std::string(legacy_id),
                                     model::Actor::system(), model::Basis::inferred, captured_at);
  if (!p) return fail(p.error().to_string());
  return std::move(*p);
}

Result<model::NodeStatus> map_atom_status(std::string_view status) {
  using S = model::NodeStatus;
  static constexpr std::array<std::pair<std::string_view, S>, 6> kTable{{
      {"Proposé", S::proposed},
      {"Validé", S::active},
      {"Actif", S::active},
      {"Resolved", S::resolved},
      {"Obsolete", S::obsolete},
      {"Archivé", S::archived},
  }};
  for (const auto& [legacy, v3] : kTable)
    if (status == legacy) return v3;
  return fail("statut 0.2 inconnu : " + std::string(status));
}

// The spellings differ from those of atoms: here "Résolu" is accepted and "Resolved" is refused.
Result<model::RelationStatus> map_relation_status(std::string_view status) {
  using S = model::RelationStatus;
  static constexpr std::array<std::pair<std::string_view, S>, 4> kTable{{
      {"Proposé", S::proposed},
      {"Validé", S::validated},
      {"Rejected", S::rejected},
      {"Résolu", S::resolved},
  }};
  for (const auto& [legacy, v3] : kTable)
    if (status == legacy) return v3;
  return fail("statut de relation 0.2 inconnu : " + std::string(status));
}

Result<model::RelationType> map_relation_type(std::string_view type) {
  using T = model::RelationType;
  // The size must match the number of rows: with fewer rows the array would end in empty names,
  // and an empty type would match one instead of failing.
  static constexpr std::array<std::pair<std::string_view, T>, 18> kTable{{
      {"ResonatesWith", T::resonates_with},
      {"Supersedes", T::supersedes},
      {"Contradicts", T::contradicts},
      {"Confirms", T::confirms},
      {"ProjectedFrom", T::projected_from},
      {"DistinctFrom", T::distinct_from},
      {"DocumentContientExigence", T::document_contains_requirement},
      {"ExigenceGénèreTicket", T::requirement_generates_ticket},
      {"DécisionJustifieContrainte", T::decision_justifies_constraint},
      {"TicketBloqueQuestion", T::ticket_blocks_question},
      {"BugRemetEnCauseHypothèse", T::bug_challenges_hypothesis},
      {"CycleReporteEpic", T::cycle_defers_epic},
      {"RequiresSkill", T::requires_skill},
      {"ConsumesKnowledgeBase", T::consumes_knowledge_base},
      {"MethodIncludesStep", T::method_includes_step},
      {"ProfileComposesSkill", T::profile_composes_skill},
      {"EmergeDe", T::emerged_from},
      {"RattacheA", T::attached_to_concept},
  }};
  for (const auto& [legacy, v3] : kTable)
    if (type == legacy) return v3;
  return fail("type de relation 0.2 sans équivalent V3 : " + std::string(type));
}

model::CreatedBy map_created_by(const std::optional<std::string>& created_by) {
  if (created_by) {
    if (*created_by == "Human") return model::CreatedBy::person();
    if (*created_by == "Resonance") return model::CreatedBy::resonance();
    if (*created_by == "Agent") return model::CreatedBy::worker("legacy-agent");
  }
  return model::CreatedBy::system();
}

std::string normalise_title(std::string_view text) {
  std::string out;
  for (std::string_view piece : split_unicode_white(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  if (out.empty()) return std::string(kDefaultTitle);
  return out;
}

// The bound counts bytes, ellipsis included, and must be at least 3 for a cut text to fit it.
std::string truncate_text(std::string_view text, std::size_t bound) {
  if (text.size() <= bound) return std::string(text);
  // Steps back to the start of a character. With bound 10 and a two-byte "é" at bytes 6 and 7, cut
  // goes from 7 to 6 and the result takes 9 bytes.
  std::size_t cut = bound < 3 ? 0 : bound - 3;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  std::string out(text.substr(0, cut));
  out.append(kEllipsis);
  return out;
}

std::string content_excerpt(std::string_view text) { return truncate_text(trim_unicode(text), kExcerptBound); }

model::AttrValue text_attribute(std::string_view text) {
  return model::AttrValue::text(truncate_text(text, kTextAttributeBound));
}

void optional_text_attribute(model::Attributes& map, const std::string& key,
                             const std::optional<std::string>& text) {
  // An absent or blank text leaves the map untouched, so a value already under the key stays.
  if (!text) return;
  std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return;
  map.insert_or_assign(key, text_attribute(trimmed));
}

void list_attribute(model::Attributes& map, const std::string& key,
                    const std::vector<std::string>& texts) {
  model::AttrValue::List values;
  for (const std::string& t : texts) {
    // Tested against the values kept, so blank entries do not use up the limit; entries past it
    // are dropped without an error.
    if (values.size() == kListAttributeItems) break;
    std::string_view trimmed = trim_unicode(t);
    if (trimmed.empty()) continue;
    values.push_back(text_attribute(trimmed));
  }
  if (values.empty()) return;
  map.insert_or_assign(key, model::AttrValue::list(std::move(values)));
}

void tags_attribute(model::Attributes& map, const std::vector<std::string>& texts) {
  list_attribute(map, "tags", texts);
}

std::optional<std::string> reprocessing_reason(const LegacyAtom& atom) {
  // An absent atom_type compares unequal to both words, and an absent memory_role counts as
  // acceptable.
  if (atom.atom_type == "NoteSession") return "note de tour à reconstruire selon le contrat V3";
  if (atom.atom_type == "CompteRendu") return "synthèse à reconstruire selon le contrat V3";
  if (atom.memory_role && *atom.memory_role != "Canonical")
    return "preuve 0.2 sans équivalent canonique direct en V3";
  return std::nullopt;
}

// The first matching reason wins: a blank atom with an unknown status reports the empty content.
std::optional<std::string> preserved_only_reason(const LegacyAtom& atom) {
  if (trim_unicode(atom.content).empty()) return "contenu vide dans la source 0.2";
  if (atom.atom_type && is_system_artifact_kind(*atom.atom_type))
    return "artefact système 0.2 sans équivalent mémoire V3";
  if (atom.scope != "Profile" && atom.scope != "Subject") return "portée 0.2 sans équivalent V3";
  if (!is_known_atom_status(atom.status)) return "statut 0.2 sans équivalent V3";
  return std::nullopt;
}

bool is_importable(const LegacyAtom& atom) {
  return !reprocessing_reason(atom) && !preserved_only_reason(atom);
}

}  // namespace qlr::app
