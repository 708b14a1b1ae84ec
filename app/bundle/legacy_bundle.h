// The legacy bundle: the one file that carries a 0.2 memory from `export`
// to `apply` and `verify`, its records, their JSON forms and its checks.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/time.h"

namespace qlr::app {

using platform::UtcTime;

inline constexpr std::string_view kBundleFormat = "quorin.legacy-memory-bundle/v1";

struct LegacyWorkspace {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> color;
  std::optional<UtcTime> created_at;
  std::optional<UtcTime> updated_at;
};

struct LegacySubject {
  std::string id;
  std::optional<std::string> subject_type;
  std::optional<std::string> workspace_id;
  std::optional<std::string> parent_subject_id;
  std::string name;
  std::optional<std::string> objective;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  std::optional<std::string> color;
  std::vector<std::string> tags;
  std::optional<std::string> origin;
  std::optional<std::string> lifecycle;
  bool archived = false;
  std::optional<UtcTime> created_at;
  std::optional<UtcTime> updated_at;
};

struct LegacyProvenance {
  std::optional<std::string> source;
  std::optional<std::string> external_id;
  std::optional<std::string> source_version;
  std::optional<std::string> normalizer_version;
  std::optional<std::string> extrait;
  std::optional<std::string> connector_instance;
  std::optional<std::string> availability;
  std::optional<std::string> trust_tier;
  std::optional<UtcTime> last_checked;
};

struct LegacyAtom {
  std::string id;
  std::optional<std::string> logical_id;
  std::optional<std::string> atom_type;
  std::optional<std::string> memory_role;
  std::string scope;
  std::optional<std::string> subject_id;
  std::string title;
  std::string content;
  std::optional<std::string> version;
  std::optional<std::string> content_hash;
  std::optional<std::string> assimilation_key;
  std::string status;
  LegacyProvenance provenance;
  std::vector<std::string> merged_sources;
  std::vector<std::string> tags;
  std::optional<UtcTime> created_at;
  std::optional<UtcTime> updated_at;
  std::optional<UtcTime> resolved_at;
  std::optional<std::string> resolved_by;
  std::optional<std::string> memory_level;
  std::optional<std::string> memory_health;
};

struct LegacyRelation {
  std::optional<std::string> id;
  std::string from_atom;
  std::string to_atom;
  std::string relation_type;
  std::optional<float> score;
  std::optional<std::string> reason;
  std::string status;
  std::optional<std::string> created_by;
  std::optional<UtcTime> created_at;
  std::optional<UtcTime> last_confirmed_at;
};

struct LegacyBundle {
  std::string format;
  UtcTime exported_at;
  std::string source;
  std::vector<LegacyWorkspace> workspaces;
  std::vector<LegacySubject> subjects;
  std::vector<LegacyAtom> atoms;
  std::vector<LegacyRelation> relations;
};

// Every key in declaration order; absent values as null, lists as [].
json::Value to_json(const LegacyWorkspace& r);
json::Value to_json(const LegacySubject& r);
json::Value to_json(const LegacyProvenance& r);
json::Value to_json(const LegacyAtom& r);
json::Value to_json(const LegacyRelation& r);
// Fails only on a `source` that is not UTF-8.
Result<json::Value> to_json(const LegacyBundle& r);

// Readers from a parsed value (bundle text or an engine row): keys in any
// order, unknown keys skipped, null refused where a default stands.
qlr::Result<LegacyWorkspace, json::DecodeError> legacy_workspace_from_json(const json::Value& v);
qlr::Result<LegacySubject, json::DecodeError> legacy_subject_from_json(const json::Value& v);
qlr::Result<LegacyAtom, json::DecodeError> legacy_atom_from_json(const json::Value& v);
qlr::Result<LegacyRelation, json::DecodeError> legacy_relation_from_json(const json::Value& v);
qlr::Result<LegacyBundle, json::DecodeError> legacy_bundle_from_json(const json::Value& v);

// Decodes bundle text; the message carries the line and column of the fault.
Result<LegacyBundle> decode_bundle(std::string_view text);

// The whole file in one read pass: "lecture de " + path + " : " + cause.
// A pipe or a device is waited on in short slices, and the read fails with
// interrupted_text once a stop signal came: a pipe nobody writes to never
// holds the run.
Result<std::string> read_bundle_text(const std::filesystem::path& path);
// Bundle text read from `path`: "décodage de " + path + " : " + cause.
Result<LegacyBundle> decode_bundle_file(const std::filesystem::path& path, std::string_view text);
// read_bundle_text, then decode_bundle_file.
Result<LegacyBundle> read_bundle(const std::filesystem::path& path);

// Blank and repeated ids of one list, under the kind word of the messages.
Result<void> check_unique_ids(std::string_view kind, std::span<const std::string_view> ids);

// The format string, then the ids of workspaces, subjects and atoms.
Result<void> check_bundle_format(const LegacyBundle& bundle);

bool is_system_artifact_kind(std::string_view atom_type);

}  // namespace qlr::app
