/*
 * Turns a filesystem path or a datastore address into an endpoint and maps scheme texts to engine
 * kinds. A path goes through expand_tilde and then clean_path, which splits it into components,
 * resolves them on a stack and joins them again; an address is kept as given. The work is on text
 * alone: the filesystem is not consulted, and the tilde's variables are the one outside input.
 */
#include "engine/client/endpoint.h"

#include <vector>

#include "platform/env.h"

namespace qlr::engine::client {

namespace {

constexpr std::string_view kVeldrinkvScheme = "veldrinkv://";

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

enum class Comp : uint8_t { Prefix, Root, Cur, Parent, Normal };

struct Component {
  Comp kind;
  std::string text;
};

// Splits without resolving "..", which is left to clean_path. "/a//b/./c" gives the root, then a,
// b and c.
std::vector<Component> components(std::string_view s, PathStyle style) {
  std::vector<Component> out;
  size_t i = 0;
  if (style == PathStyle::Windows && s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) {
    out.push_back({Comp::Prefix, std::string(s.substr(0, 2))});
    i = 2;
  }
  if (i < s.size() && is_sep(s[i], style)) {
    // A run of leading separators makes one root, so "//a" reads like "/a".
    out.push_back({Comp::Root, std::string(1, style == PathStyle::Windows ? '\\' : '/')});
    while (i < s.size() && is_sep(s[i], style)) ++i;
  }
  bool first = true;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && !is_sep(s[j], style)) ++j;
    std::string_view part = s.substr(i, j - i);
    // A "." only counts as a component at the very start of a relative path;
    // elsewhere it is dropped like any separator run.
    if (part == ".") {
      // Testing out as well drops the "." of "/./a", where it is the first name but follows a
      // root.
      if (first && out.empty()) out.push_back({Comp::Cur, "."});
    } else if (part == "..") {
      out.push_back({Comp::Parent, ".."});
    } else if (!part.empty()) {
      out.push_back({Comp::Normal, std::string(part)});
    }
    first = false;
    i = j;
    while (i < s.size() && is_sep(s[i], style)) ++i;
  }
  return out;
}

}  // namespace

SchemeKind endpoint_kind_from_scheme(std::string_view scheme) {
  struct Row {
    std::string_view text;
    EndpointKind kind;
  };
  static constexpr Row kRows[] = {
      {"http", EndpointKind::Http},           {"https", EndpointKind::Https},
      {"ws", EndpointKind::Ws},               {"wss", EndpointKind::Wss},
      {"fdb", EndpointKind::FoundationDb},    {"mem", EndpointKind::Memory},
      {"file", EndpointKind::File},           {"rocksdb", EndpointKind::RocksDb},
      {"tikv", EndpointKind::TiKv},           {"veldrinkv", EndpointKind::VeldrinKv},
      {"veldrinkv+versioned", EndpointKind::VeldrinKvVersioned}, {"reduduzid", EndpointKind::ReduduzId},
  };
  for (const auto& r : kRows)
    if (r.text == scheme) return {r.kind, {}};
  return {EndpointKind::Unsupported, std::string(scheme)};
}

bool is_remote(EndpointKind kind) {
  return kind == EndpointKind::Http || kind == EndpointKind::Https || kind == EndpointKind::Ws ||
         kind == EndpointKind::Wss;
}

Url Url::parse(std::string_view text) {
  Url u;
  u.text = std::string(text);
  // Without a colon find gives npos, which substr cuts to the end of the text.
  u.scheme = std::string(text.substr(0, text.find(':')));
  return u;
}

Endpoint Endpoint::make(Url url) {
  Endpoint e;
  e.url = std::move(url);
  return e;
}

std::string Endpoint::datastore_path() const {
  return endpoint_kind_from_scheme(url.scheme).kind == EndpointKind::TiKv ? url.text : path;
}

// The tilde must be the first character with a separator right after it: "~" alone and "~name/x"
// come back unchanged.
std::string expand_tilde(std::string_view text) {
  auto home = [](std::string_view var) { return platform::env_get(var).value_or("."); };
  if (text.starts_with("~/")) return home("HOME") + "/" + std::string(text.substr(2));
  if (text.starts_with("~\\")) return home("HOMEPATH") + "\\" + std::string(text.substr(2));
  return std::string(text);
}

// Uses out as a stack. For "/a/../../b" the first ".." pops a, the second meets the root and is
// dropped, and the result is "/b"; "a/.." leaves nothing and gives ".".
std::string clean_path(std::string_view text, PathStyle style) {
  std::vector<Component> out;
  for (auto& c : components(text, style)) {
    if (c.kind == Comp::Cur) continue;
    if (c.kind == Comp::Parent) {
      if (!out.empty() && out.back().kind == Comp::Normal) {
        out.pop_back();
        continue;
      }
      // At the start, or after a prefix or another "..", there is no name to remove, so the ".."
      // falls through and is kept.
      if (!out.empty() && out.back().kind == Comp::Root) continue;
    }
    out.push_back(std::move(c));
  }
  if (out.empty()) return ".";
  const char sep = style == PathStyle::Windows ? '\\' : '/';
  std::string s;
  for (size_t i = 0; i < out.size(); ++i) {
    // The root is its own separator, and a drive prefix joins what follows
    // directly ("C:\\a", "C:a").
    if (i > 0 && out[i - 1].kind != Comp::Root && out[i - 1].kind != Comp::Prefix) s += sep;
    s += out[i].text;
  }
  return s;
}

ClientResult<Endpoint> endpoint_from_path(const std::filesystem::path& path) {
  Endpoint e = Endpoint::make(Url::parse(kVeldrinkvScheme));
  // Expansion comes before cleaning, or "~" would count as a plain name: with HOME as /home/u,
  // "~/../x" must give /home/x, while cleaning first would leave just "x".
  e.path = std::string(kVeldrinkvScheme) + clean_path(expand_tilde(path.string()));
  return e;
}

Endpoint endpoint_from_address(std::string_view address) {
  Endpoint e = Endpoint::make(Url::parse(address));
  // No tilde expansion or cleaning is applied to an address.
  e.path = std::string(address);
  return e;
}

}  // namespace qlr::engine::client
