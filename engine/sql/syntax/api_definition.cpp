#include "engine/sql/syntax/api_definition.h"

#include <algorithm>

#include "engine/sql/value/convert.h"

namespace qlr::engine::sql {

std::string path_text(const Path& p) {
  std::string out;
  for (const auto& seg : p.segments) {
    out += '/';
    switch (seg.tag) {
      case Segment::Tag::Fixed:
        if (!seg.name.empty() && (seg.name.front() == ':' || seg.name.front() == '*')) out += '\\';
        out += seg.name;
        break;
      case Segment::Tag::Named:
        out += ':' + seg.name;
        if (seg.kind) out += '<' + seg.kind->to_string() + '>';
        break;
      case Segment::Tag::Rest: out += '*' + seg.name; break;
    }
  }
  return out.empty() ? "/" : out;
}

Segment::Fit Segment::fit(std::span<const std::string> request) const {
  if (request.empty()) return NoMatch{};
  switch (tag) {
    case Tag::Fixed:
      if (request.front() == name) return Match{};
      return NoMatch{};
    case Tag::Named: {
      Value text = Value::strand(request.front());
      if (!kind) return Capture{name, std::move(text)};
      auto v = convert_to(std::move(text), *kind);
      if (!v) return NoMatch{};
      return Capture{name, std::move(*v)};
    }
    case Tag::Rest: {
      Array rest;
      rest.reserve(request.size());
      for (const auto& s : request) rest.push_back(Value::strand(s));
      return Capture{name, Value(std::move(rest))};
    }
  }
  return NoMatch{};
}

uint8_t Segment::specificity() const {
  switch (tag) {
    case Tag::Fixed: return 3;
    case Tag::Named: return 2;
    case Tag::Rest: return 1;
  }
  return 0;
}

std::optional<Object> Path::fit(std::span<const std::string> request) const {
  Object params;
  for (size_t i = 0; i < segments.size(); ++i) {
    auto f = segments[i].fit(i <= request.size() ? request.subspan(i) : std::span<const std::string>{});
    if (std::holds_alternative<Segment::NoMatch>(f)) return std::nullopt;
    if (auto* c = std::get_if<Segment::Capture>(&f)) params.insert(std::move(c->name), std::move(c->value));
  }
  const bool rest_last = !segments.empty() && segments.back().tag == Segment::Tag::Rest;
  if (request.size() != segments.size() && !rest_last) return std::nullopt;
  return params;
}

uint8_t Path::specificity() const {
  uint8_t sum = 0;
  for (const auto& s : segments) sum = static_cast<uint8_t>(sum + s.specificity());
  return sum;
}

std::optional<ApiRoute> find_api_route(std::span<const ApiDefinition> apis, std::span<const std::string> request,
                                       Method method) {
  std::optional<ApiRoute> chosen;
  uint8_t best = 0;
  for (const auto& api : apis) {
    auto params = api.path.fit(request);
    if (!params) continue;
    if (!api.fallback) {
      const bool serves = std::any_of(api.actions.begin(), api.actions.end(), [&](const ApiAction& a) {
        return std::find(a.methods.begin(), a.methods.end(), method) != a.methods.end();
      });
      if (!serves) continue;
    }
    const uint8_t score = api.path.specificity();
    if (!chosen || score > best) {
      best = score;
      chosen = ApiRoute{&api, std::move(*params)};
    }
  }
  return chosen;
}

Result<std::vector<const Middleware*>, EngineError> collect_middleware(std::span<const RequestMiddleware* const> lists) {
  std::vector<const Middleware*> out;
  for (const RequestMiddleware* list : lists) {
    if (list == nullptr) continue;
    for (const Middleware& m : *list) {
      const auto cut = m.name.find("::");
      const std::string_view head = std::string_view(m.name).substr(0, cut);
      if (head == "api") {
        out.push_back(&m);
      } else if (head == "fn") {
        return fail(EngineError::make(ErrorCode::Unreachable, "Custom middleware are not yet supported"));
      } else {
        return fail(EngineError::make(ErrorCode::Unreachable, "Found a middleware which is unparsable"));
      }
    }
  }
  return out;
}

}  // namespace qlr::engine::sql
