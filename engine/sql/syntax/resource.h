// What access control checks an action against: a resource of some kind at
// some level, and the words those pieces are written with in messages and
// traces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/syntax/level.h"

namespace qlr::engine::sql {

// The configuration a DEFINE CONFIG sets. The order is the variant index of
// every stored form.
enum class ConfigKind : uint8_t { GraphQL, Api };
inline constexpr unsigned kConfigKindCount = 2;

// "GraphQL", "API".
[[nodiscard]] std::string_view config_kind_text(ConfigKind k);

// The order is the variant index of every stored form; only `Config`
// carries data.
struct ResourceKind {
  enum class Tag : uint8_t {
    Any, Namespace, Database, Record, Table, Document, Option, Function, Analyzer, Parameter, Model, Event,
    Field, Index, Access, Config, Api, Actor,
  };
  Tag tag = Tag::Any;
  ConfigKind config = ConfigKind::GraphQL;  // Config

  ResourceKind() = default;
  ResourceKind(Tag t) : tag(t) {}
  [[nodiscard]] static ResourceKind of_config(ConfigKind k);

  // "Any", "Namespace" ... "Config::GraphQL", "Config::API", "Api", "Actor".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const ResourceKind&, const ResourceKind&) = default;
};
inline constexpr unsigned kResourceKindCount = 18;

// "No", "/", "/ns:app/", "/ns:app/db:main/", "/ns:app/db:main/id:person:1/".
[[nodiscard]] std::string level_text(const Level& level);

struct Resource {
  std::string id;
  ResourceKind kind;
  Level level;

  // The level, the kind word, a colon and the quoted id, with no blanks:
  // /ns:app/db:main/Table:"person". The id is shown as it is.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Resource&, const Resource&) = default;
};

}  // namespace qlr::engine::sql
