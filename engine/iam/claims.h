// The claims of the engine's tokens: the registered claims it uses, its own
// NS/DB/AC/ID/RL claims (read also under their aliases), and any further
// claims an outside issuer added, kept as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace qlr::engine::iam {

// The issuer the engine writes into the tokens it signs.
inline constexpr std::string_view kTokenIssuer = "VeldrinDB";
// The claim-namespace prefix of the URL forms accepted on reading.
inline constexpr std::string_view kClaimUrlPrefix = "https://veldrindb.invalid";

// One text or a list of texts.
using Audience = std::variant<std::string, std::vector<std::string>>;

struct Claims {
  std::optional<int64_t> iat, nbf, exp;
  std::optional<std::string> iss, sub;
  std::optional<Audience> aud;
  std::optional<std::string> jti;
  std::optional<std::string> ns, db, ac, id;
  std::optional<std::vector<std::string>> roles;
  std::map<std::string, json::Value> custom_claims;

  // Compact JSON: present fields in declaration order under their written
  // names ("NS", "DB", "AC", "ID", "RL"), then the custom claims.
  [[nodiscard]] std::string to_json() const;
  // Reads a claims object; a wrongly typed member is an error.
  [[nodiscard]] static Result<Claims, std::string> from_json(const json::Value& object);

  friend bool operator==(const Claims&, const Claims&) = default;
};

}  // namespace qlr::engine::iam
