// libFuzzer target over the legacy bundle as `apply` and `verify` read it:
// the text decoded into records, then the format and id checks. A bundle
// that passes is written back to JSON and read again: what `export` would
// write of it must read back as the same bundle. Its records then go
// through the translations `apply` gives each one before it writes it
// (keys, provenance, statuses, titles, excerpts, attributes, classes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"

namespace {

using namespace qlr::app;

void translate(const LegacyBundle& b) {
  qlr::model::Attributes attrs;
  for (const auto& w : b.workspaces) {
    (void)legacy_logical_key("workspace", w.id);
    (void)legacy_provenance("workspace", w.id, w.created_at.value_or(b.exported_at));
    (void)truncate_text(normalise_title(w.name) + " · récupéré 0.2", kTitleBound);
    optional_text_attribute(attrs, "icon", w.icon);
  }
  for (const auto& s : b.subjects) {
    (void)legacy_logical_key("subject", s.id);
    (void)legacy_provenance("subject-parent", s.id, s.created_at.value_or(b.exported_at));
    (void)truncate_text(normalise_title(s.name), kTitleBound);
    optional_text_attribute(attrs, "description", s.description);
    tags_attribute(attrs, s.tags);
  }
  for (const auto& a : b.atoms) {
    (void)legacy_logical_key("memory", a.id);
    (void)map_atom_status(a.status);
    (void)truncate_text(normalise_title(a.title), kTitleBound);
    (void)content_excerpt(a.content);
    (void)text_attribute(a.content);
    list_attribute(attrs, "sources", a.merged_sources);
    tags_attribute(attrs, a.tags);
    (void)reprocessing_reason(a);
    (void)preserved_only_reason(a);
    (void)is_importable(a);
  }
  for (const auto& r : b.relations) {
    (void)map_relation_type(r.relation_type);
    (void)map_relation_status(r.status);
    (void)map_created_by(r.created_by);
    (void)qlr::model::Confidence::create(r.score.value_or(1.0f));
    (void)legacy_provenance("relation", r.id ? *r.id : r.relation_type, r.created_at.value_or(b.exported_at));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bundle = decode_bundle(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!bundle || !check_bundle_format(*bundle)) return 0;
  auto written = to_json(*bundle);
  if (!written) return 0;
  auto text = qlr::json::to_compact(*written);
  if (!text) std::abort();
  auto again = decode_bundle(*text);
  if (!again || !check_bundle_format(*again)) std::abort();
  auto rewritten = to_json(*again);
  if (!rewritten || !(*rewritten == *written)) std::abort();
  translate(*bundle);
  return 0;
}
