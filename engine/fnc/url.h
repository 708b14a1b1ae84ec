// A parser of absolute URLs after the WHATWG URL Standard, reduced to what
// the parse and string families read (scheme, host, port, path, query,
// fragment), and the domain and e-mail address checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlr::engine::fnc::url {

struct Url {
  std::string scheme;             // lower case, without ":"
  std::optional<std::string> host;  // IPv6 in brackets
  bool host_is_domain = false;
  std::optional<uint16_t> port;   // written and not the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

[[nodiscard]] std::optional<Url> parse(std::string_view text);
[[nodiscard]] std::optional<uint16_t> default_port(std::string_view scheme);

// Dot-separated labels of letters, digits and inner hyphens, at least two
// labels, a top label that is not all digits, at most 253 bytes.
[[nodiscard]] bool is_domain(std::string_view text);

struct Email {
  std::string user;
  std::string host;  // a domain, or an IP address in its standard text
};
[[nodiscard]] std::optional<Email> parse_email(std::string_view text);

// Standard text forms; the normalised text, or nullopt.
[[nodiscard]] std::optional<std::string> ipv4(std::string_view text);
[[nodiscard]] std::optional<std::string> ipv6(std::string_view text);

}  // namespace qlr::engine::fnc::url
