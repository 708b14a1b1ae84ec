/*
 * Checks presented access keys in two stages. parse_bearer_key tests the shape and yields the
 * grant id; check_bearer_grant then weighs the state of a stored grant and compares digests. Why a
 * grant was turned down goes to a debug event, while the caller sees the same InvalidAuth for a
 * revoked, expired or wrong key.
 */
#include "engine/iam/bearer_key.h"

#include <openssl/crypto.h>

#include <vector>

#include "platform/hash.h"
#include "platform/trace.h"

namespace qlr::engine::iam {

namespace {

using platform::trace::Level;
constexpr std::string_view kTraceSignin = "veldrindb_core::iam::signin";

EngineError invalid_format() { return EngineError::make(ErrorCode::AccessGrantBearerInvalid); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void refused(const BearerGrantView& g, std::string_view why) {
  QLR_EVENT(Level::debug, kTraceSignin,
            "Bearer access grant `" + g.id + "` for method `" + g.ac + "` is " + std::string(why));
}

}  // namespace

EngineResult<std::string> parse_bearer_key(std::string_view key) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Splits at every dash and keeps empty pieces, so a dash inside the secret makes a fifth piece
  // and the key is refused.
  while (true) {
    size_t dash = key.find('-', start);
    pieces.push_back(key.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() != 4) return fail(invalid_format());
  std::string kind = lower(pieces[1]);
  if (kind != "bearer" && kind != "refresh") return fail(invalid_format());
  if (pieces[2].size() != 12 || pieces[3].size() != 24) return fail(invalid_format());
  return std::string(pieces[2]);
}

std::string bearer_key_digest(std::string_view key) { return platform::sha256_hex(key); }

EngineResult<void> check_bearer_grant(const BearerGrantView& g, std::string key, int64_t now) {
  if (g.revoked) {
    refused(g, "revoked");
    return fail(EngineError::make(ErrorCode::InvalidAuth));
  }
  // A grant expiring at 100 still passes when now is 100 and is refused at 101.
  if (g.expiration && *g.expiration < now) {
    refused(g, "expired");
    return fail(EngineError::make(ErrorCode::InvalidAuth));
  }
  if (!g.bearer_kind) return fail(EngineError::make(ErrorCode::AccessMethodMismatch));
  std::string digest = bearer_key_digest(key);
  key.clear();
  // The lengths are compared first because CRYPTO_memcmp reads digest.size() bytes from both
  // sides.
  bool match = digest.size() == g.digest.size() && CRYPTO_memcmp(digest.data(), g.digest.data(), digest.size()) == 0;
  if (match) return {};
  refused(g, "invalid");
  return fail(EngineError::make(ErrorCode::InvalidAuth));
}

}  // namespace qlr::engine::iam
