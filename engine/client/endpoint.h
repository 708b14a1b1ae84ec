// Where a client's datastore lives and how its embedded engine is set up.
// The export builds its endpoint from the 0.2 copy's path; other callers
// give a datastore address such as "rocksdb://<dir>".
//
//   auto ep = QLR_TRY(client::endpoint_from_path("/tmp/copy.vkv"));  // veldrinkv:///tmp/copy.vkv
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/client/client_error.h"
#include "engine/cnf/capabilities.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/syntax/level.h"

namespace qlr::engine::client {

// Every endpoint starts with these defaults.
struct ConnectionConfig {
  bool strict = false;
  std::optional<sql::Duration> query_timeout;
  std::optional<sql::Duration> transaction_timeout;
  // Only Root matters: root credentials are configured.
  sql::Level auth_level;
  std::string username;
  std::string password;
  cnf::Capabilities capabilities = cnf::Capabilities::default_capabilities();
  std::optional<std::string> temporary_directory;
  std::optional<sql::Duration> node_refresh_interval;
  std::optional<sql::Duration> node_check_interval;
  std::optional<sql::Duration> node_cleanup_interval;
  std::optional<sql::Duration> changefeed_gc_interval;
};

enum class EndpointKind : uint8_t {
  Http, Https, Ws, Wss, FoundationDb, Memory, RocksDb, File, TiKv, Unsupported, VeldrinKv, VeldrinKvVersioned,
  ReduduzId,
};

struct SchemeKind {
  EndpointKind kind = EndpointKind::Unsupported;
  std::string unsupported;  // the scheme text of Unsupported
  friend bool operator==(const SchemeKind&, const SchemeKind&) = default;
};

// Exact, case-sensitive.
[[nodiscard]] SchemeKind endpoint_kind_from_scheme(std::string_view scheme);
[[nodiscard]] bool is_remote(EndpointKind kind);

// Only the scheme and the whole text are ever read.
struct Url {
  std::string text;
  std::string scheme;
  // The scheme is the text before the first ':' (the whole text without one).
  [[nodiscard]] static Url parse(std::string_view text);
};

struct Endpoint {
  Url url;
  std::string path;  // handed to the datastore
  ConnectionConfig config;

  // An endpoint with `url`, an empty path and the default configuration.
  [[nodiscard]] static Endpoint make(Url url);
  // The text the datastore is opened with: the URL's for TiKv, else path.
  [[nodiscard]] std::string datastore_path() const;
};

// The log-structured engine's builder: "veldrinkv://" followed by the
// path with a leading ~/ expanded (HOME, "." when unset) and cleaned
// lexically. Never fails.
[[nodiscard]] ClientResult<Endpoint> endpoint_from_path(const std::filesystem::path& path);
// An endpoint for a datastore address ("rocksdb://dir", "memory", ...):
// the scheme picks the kind, the whole address is the datastore path.
[[nodiscard]] Endpoint endpoint_from_address(std::string_view address);

// The path rules of cleaning: Posix ("/" only) or Windows ("\" and "/",
// drive prefixes such as "C:").
enum class PathStyle : uint8_t { Posix, Windows };
// The tilde expansion of the builder: a leading "~/" by HOME + "/", else a
// leading "~\" by HOMEPATH + "\"; an unset variable reads as ".".
[[nodiscard]] std::string expand_tilde(std::string_view text);
// Lexical cleaning: "." dropped, ".." removes a preceding name (and stays
// after a prefix, "." or ".."; is dropped after the root); empty gives ".".
[[nodiscard]] std::string clean_path(std::string_view text, PathStyle style = PathStyle::Posix);

}  // namespace qlr::engine::client
