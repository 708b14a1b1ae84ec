/*
 * Builds the text that names a resource in access-control messages: level path, kind word and
 * quoted id, joined by Resource::to_string().
 */
#include "engine/sql/syntax/resource.h"

#include <array>

namespace qlr::engine::sql {

std::string_view config_kind_text(ConfigKind k) { return k == ConfigKind::GraphQL ? "GraphQL" : "API"; }

ResourceKind ResourceKind::of_config(ConfigKind k) {
  // config is set only here; other tags keep its default, which matters because the defaulted
  // equality compares config whatever the tag is.
  ResourceKind r(Tag::Config);
  r.config = k;
  return r;
}

std::string ResourceKind::to_string() const {
  // Indexed by Tag, so the words must keep the enum's order. "Config" holds its place in the
  // table, but the branch below answers for that tag.
  static constexpr std::array<std::string_view, kResourceKindCount> kWords = {
      "Any",   "Namespace", "Database", "Record",    "Table", "Document", "Option", "Function", "Analyzer",
      "Parameter", "Model", "Event",    "Field",     "Index", "Access",   "Config", "Api",      "Actor",
  };
  if (tag == Tag::Config) return "Config::" + std::string(config_kind_text(config));
  return std::string(kWords[static_cast<size_t>(tag)]);
}

std::string level_text(const Level& level) {
  switch (level.kind()) {
    case Level::Kind::No: return "No";
    case Level::Kind::Root: return "/";
    // The closing slash lets the kind word follow directly, as in /ns:app/Table.
    case Level::Kind::Namespace: return "/ns:" + level.ns() + "/";
    case Level::Kind::Database: return "/ns:" + level.ns() + "/db:" + level.db() + "/";
    case Level::Kind::Record: return "/ns:" + level.ns() + "/db:" + level.db() + "/id:" + level.id() + "/";
  }
  return {};
}

std::string Resource::to_string() const { return level_text(level) + kind.to_string() + ":\"" + id + "\""; }

}  // namespace qlr::engine::sql
