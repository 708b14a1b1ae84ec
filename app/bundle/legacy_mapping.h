// Every translation of a legacy bundle value into a V3 value: logical keys,
// provenance, the label tables, the text rules and the two classifications
// that decide whether an atom is imported at all. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.h"
#include "model/ids.h"
#include "model/node.h"
#include "model/provenance.h"
#include "model/relation.h"

namespace qlr::app {

struct LegacyAtom;

inline constexpr std::string_view kDefaultTitle = "Souvenir Quorin 0.2";
inline constexpr std::size_t kTitleBound = 256;
inline constexpr std::size_t kExcerptBound = 512;
inline constexpr std::size_t kTextAttributeBound = 2048;
inline constexpr std::size_t kListAttributeItems = 256;

// "legacy:0.2:" + kind + ":" + SHA-256 hex of the id: ids of any length or
// content give keys of one form, and kinds never collide.
Result<model::LogicalKey> legacy_logical_key(std::string_view kind, std::string_view legacy_id);

// Source kind import, source id "quorin-0.2:" + kind + ":" + raw id, actor
// system, basis inferred.
Result<model::Provenance> legacy_provenance(std::string_view kind, std::string_view legacy_id,
                                            platform::UtcTime captured_at);

Result<model::NodeStatus> map_atom_status(std::string_view status);
Result<model::RelationStatus> map_relation_status(std::string_view status);
Result<model::RelationType> map_relation_type(std::string_view type);
// Absent or unknown creators are the system's.
model::CreatedBy map_created_by(const std::optional<std::string>& created_by);

// White-space runs collapsed to one space, ends trimmed; the default title
// when nothing is left.
std::string normalise_title(std::string_view text);
// At most `bound` bytes, cut at a character boundary and ended by "…".
std::string truncate_text(std::string_view text, std::size_t bound);
std::string content_excerpt(std::string_view text);

model::AttrValue text_attribute(std::string_view text);
void optional_text_attribute(model::Attributes& map, const std::string& key,
                             const std::optional<std::string>& text);
void list_attribute(model::Attributes& map, const std::string& key,
                    const std::vector<std::string>& texts);
void tags_attribute(model::Attributes& map, const std::vector<std::string>& texts);

std::optional<std::string> reprocessing_reason(const LegacyAtom& atom);
std::optional<std::string> preserved_only_reason(const LegacyAtom& atom);

// Neither reason: the import makes a node for it.
bool is_importable(const LegacyAtom& atom);

}  // namespace qlr::app
