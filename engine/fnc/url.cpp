/*
 * Splits an absolute URL into normalised parts and checks domains, e-mail addresses and IP texts.
 * parse cleans the input, then cuts off the scheme, the fragment, the query and the authority in
 * that order, and what is left is the path. Whether the scheme is special steers how slashes, host
 * and path are treated. The functions share no changing state, and failure is an empty optional or
 * false, without a reason. ipv4 and ipv6 serve both URL hosts and e-mail hosts.
 */
#include "engine/fnc/url.h"

#include <arpa/inet.h>

#include <cctype>
#include <vector>

namespace qlr::engine::fnc::url {

namespace {

bool is_special(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Bytes outside printable ASCII and those in `extra` are percent-encoded;
// existing escapes are kept.
std::string encode(std::string_view s, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // The unsigned byte matters for the comparison and the shift: 0xC3 must count as 195, not as a
    // negative number, to give %C3. The percent sign itself passes through unless extra lists it.
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7F || extra.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands: %41 gives A, while %4 and %zz stay
    // unchanged.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits the path at slashes, resolves dot segments on a stack and joins the rest, each with a
// leading slash: /a/b/../c gives /a/c. An empty path gives a single slash.
std::string normalise_path(std::string_view raw, bool special) {
  std::string p(raw);
  if (special)
    for (char& c : p)
      if (c == '\\') c = '/';
  std::vector<std::string> segs;
  size_t i = 0;
  const bool absolute = !p.empty() && p[0] == '/';
  if (absolute) i = 1;
  std::string cur;
  bool trailing = false;
  for (; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      trailing = false;
      if (cur == "." || cur == "%2e" || cur == "%2E") {
        trailing = true;
      } else if (cur == ".." || cur == ".%2e" || cur == "%2e." || cur == "%2e%2e") {
        if (!segs.empty()) segs.pop_back();
        trailing = true;
      } else {
        segs.push_back(cur);
      }
      cur.clear();
    } else {
      cur.push_back(p[i]);
    }
  }
  // A final dot segment names a directory, so an empty segment is added to keep the closing slash:
  // /a/b/.. gives /a/ and not /a.
  if (trailing) segs.emplace_back();
  std::string out;
  for (const auto& s : segs) out += "/" + encode(s, "\"<>`#?{}");
  if (out.empty()) out = "/";
  return out;
}

// Brackets mean IPv6 under any scheme. Otherwise a non-special scheme keeps its host as opaque
// escaped text, and a special one has it decoded, lowered and judged as IPv4 or domain.
// is_domain_out becomes true only for a domain under a special scheme.
std::optional<std::string> parse_host(std::string_view raw, bool special, bool& is_domain_out) {
  is_domain_out = false;
  if (!raw.empty() && raw.front() == '[') {
    if (raw.back() != ']') return std::nullopt;
    auto v6 = ipv6(raw.substr(1, raw.size() - 2));
    if (!v6) return std::nullopt;
    return "[" + *v6 + "]";
  }
  if (!special) return encode(raw, "");
  std::string host = percent_decode(raw);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.empty()) return std::nullopt;
  // Runs after decoding, so an escaped delimiter such as %2F is refused just like a plain one.
  for (char c : host) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
  }
  // The last label (before a trailing dot) decides whether the host is an
  // IPv4 address.
  std::string_view trimmed(host);
  if (trimmed.size() > 1 && trimmed.back() == '.') trimmed.remove_suffix(1);
  const size_t dot = trimmed.rfind('.');
  std::string_view last = dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1);
  bool numeric = !last.empty();
  for (char c : last) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
  if (numeric) return ipv4(host);
  is_domain_out = true;
  return host;
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::string> ipv4(std::string_view text) {
  in_addr a{};
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return std::string(buf);
}

std::optional<std::string> ipv6(std::string_view text) {
  in6_addr a{};
  const std::string s(text);
  // Printing the parsed address back gives one spelling per address: 0:0:0:0:0:0:0:1 becomes ::1.
  if (inet_pton(AF_INET6, s.c_str(), &a) != 1) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return std::string(buf);
}

std::optional<Url> parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces are ignored; tabs and
  // newlines inside are removed.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  std::string_view in(input);

  Url u;
  if (in.empty() || !std::isalpha(static_cast<unsigned char>(in[0]))) return std::nullopt;
  size_t i = 1;
  while (i < in.size() && (std::isalnum(static_cast<unsigned char>(in[i])) || in[i] == '+' || in[i] == '-' ||
                           in[i] == '.'))
    ++i;
  if (i >= in.size() || in[i] != ':') return std::nullopt;
  for (char c : in.substr(0, i)) u.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string_view rest = in.substr(i + 1);
  const bool special = is_special(u.scheme);

  // The fragment must be cut first, as a question mark after the # belongs to it: a#b?c has the
  // fragment b?c and no query.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = encode(rest.substr(h + 1), "\"<>`");
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = encode(rest.substr(q + 1), special ? "\"#<>'" : "\"#<>");
    rest = rest.substr(0, q);
  }

  const auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool authority = false;
  // Special schemes other than file have an authority however many slashes follow the colon, even
  // none; the rest need two.
  if (special && u.scheme != "file") {
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    authority = true;
  } else if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
    rest.remove_prefix(2);
    authority = true;
  }
  if (authority) {
    size_t end = 0;
    while (end < rest.size() && !slash(rest[end])) ++end;
    std::string_view auth = rest.substr(0, end);
    rest = rest.substr(end);
    // Credentials are dropped. The last @ is taken, so an @ inside a password does not cut the
    // host short.
    if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
    std::string_view host = auth;
    std::string_view port;
    const size_t close = auth.rfind(']');
    const size_t colon = auth.rfind(':');
    // A colon inside IPv6 brackets is no port separator: [::1] has no port, [::1]:8080 has port
    // 8080.
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
      host = auth.substr(0, colon);
      port = auth.substr(colon + 1);
    }
    if (!port.empty()) {
      uint32_t p = 0;
      for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        p = p * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps p far below the limit of uint32_t, however long the text
        // is.
        if (p > 65535) return std::nullopt;
      }
      // https with 443 leaves port unset, while http with 443 stores it. A scheme without a
      // default stores whatever port was written.
      if (default_port(u.scheme) != p) u.port = static_cast<uint16_t>(p);
    }
    if (host.empty()) {
      if (special && u.scheme != "file") return std::nullopt;
      u.host = std::string();
    } else {
      bool domain = false;
      auto h = parse_host(host, special, domain);
      if (!h) return std::nullopt;
      u.host = *h;
      u.host_is_domain = domain;
    }
    u.path = (special || !rest.empty()) ? normalise_path(rest, special) : std::string();
  } else if (special) {
    u.path = normalise_path(rest, special);
  } else {
    // An opaque path: kept as written, controls escaped.
    u.path = encode(rest, "");
  }
  return u;
}

bool is_domain(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  // One closing dot is allowed and dropped; a second one leaves an empty label, which fails below.
  if (text.back() == '.') text.remove_suffix(1);
  size_t labels = 0;
  std::string_view last;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      std::string_view label = text.substr(start, i - start);
      if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
      for (char c : label)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      ++labels;
      last = label;
      start = i + 1;
    }
  }
  if (labels < 2) return false;
  bool digits = true;
  for (char c : last) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  return !digits;
}

std::optional<Email> parse_email(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= text.size()) return std::nullopt;
  std::string_view user = text.substr(0, at);
  std::string_view host = text.substr(at + 1);
  if (user.size() > 64 || user.front() == '.' || user.back() == '.') return std::nullopt;
  char prev = 0;
  for (char c : user) {
    const bool atext = std::isalnum(static_cast<unsigned char>(c)) ||
                       std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
    if (!atext || (c == '.' && prev == '.')) return std::nullopt;
    prev = c;
  }
  Email e{std::string(user), {}};
  if (host.front() == '[' && host.back() == ']') {
    std::string_view ip = host.substr(1, host.size() - 2);
    if (ip.starts_with("IPv6:")) {
      auto v6 = ipv6(ip.substr(5));
      if (!v6) return std::nullopt;
      e.host = *v6;
    } else if (auto v4 = ipv4(ip)) {
      e.host = *v4;
    } else {
      return std::nullopt;
    }
    return e;
  }
  if (!is_domain(host)) return std::nullopt;
  e.host = std::string(host);
  return e;
}

}  // namespace qlr::engine::fnc::url
