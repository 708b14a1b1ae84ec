// The catalog record of one HTTP endpoint of a database: what DEFINE API
// stores, with its route parsed into segments and the authority of the
// session that defined it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {

// One piece of a route. The order is the variant index of the stored form.
struct Segment {
  enum class Tag : uint8_t { Fixed, Named, Rest };
  Tag tag = Tag::Fixed;
  std::string name;          // Fixed: the text matched; Named, Rest: the parameter
  std::optional<Kind> kind;  // Named: restricts the segment's value

  struct NoMatch {};
  struct Match {};
  struct Capture {
    std::string name;
    Value value;
  };
  using Fit = std::variant<NoMatch, Match, Capture>;
  // Against the request segments from this segment's position on. A named
  // segment whose text does not convert to its kind does not match: that is
  // no error, the route simply answers something else.
  [[nodiscard]] Fit fit(std::span<const std::string> request) const;
  // Fixed 3, named 2, rest 1: the more fixed text, the more specific.
  [[nodiscard]] uint8_t specificity() const;
};

struct Path {
  std::vector<Segment> segments;  // in route order

  // The captured parameters, or nothing when the request does not match.
  [[nodiscard]] std::optional<Object> fit(std::span<const std::string> request) const;
  // Sum over the segments; the parser's limit of 85 segments keeps it in 8 bits.
  [[nodiscard]] uint8_t specificity() const;
};

// A route's text form, the name its definition is stored under: "/" and
// the segments joined by "/"; "/" alone for the empty route. A fixed
// segment starting with ':' or '*' keeps its escape, so that it neither
// reads back as a named or rest segment nor shares its key with one.
[[nodiscard]] std::string path_text(const Path& p);

struct ApiDefinition {
  std::optional<uint32_t> id;  // DEFINE API leaves it absent
  Path path;
  std::vector<ApiAction> actions;
  std::optional<Value> fallback;
  std::optional<ApiConfig> config;
  AuthLimit auth_limit;
};

struct ApiRoute {
  const ApiDefinition* api = nullptr;  // borrowed from the list searched
  Object params;
};

// The most specific definition that matches the request path and serves its
// method (a fallback serves every method); of equal ones the earlier stays.
[[nodiscard]] std::optional<ApiRoute> find_api_route(std::span<const ApiDefinition> apis,
                                                     std::span<const std::string> request, Method method);

// The api:: middleware of the lists, in list order then declaration order.
// Unreachable "Custom middleware are not yet supported" for an fn:: entry,
// "Found a middleware which is unparsable" for any other.
[[nodiscard]] Result<std::vector<const Middleware*>, EngineError> collect_middleware(
    std::span<const RequestMiddleware* const> lists);

}  // namespace qlr::engine::sql
