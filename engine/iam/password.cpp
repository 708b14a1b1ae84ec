#include "engine/iam/password.h"

#include <argon2.h>

#include <string>

namespace qlr::engine::iam {

EngineResult<void> verify_pass(std::string_view password, std::string_view hash) {
  const auto refused = [] { return fail(EngineError::make(ErrorCode::InvalidPass)); };
  struct Variant {
    std::string_view id;
    argon2_type type;
  };
  static constexpr Variant kVariants[] = {
      {"$argon2id$", Argon2_id}, {"$argon2i$", Argon2_i}, {"$argon2d$", Argon2_d}};
  for (const auto& v : kVariants) {
    if (!hash.starts_with(v.id)) continue;
    std::string encoded(hash);
    // The library reads a missing version as 16; the stored form means 19.
    if (!hash.substr(v.id.size()).starts_with("v=")) encoded.insert(v.id.size(), "v=19$");
    // argon2_verify recomputes with the stored parameters and compares in
    // constant time.
    if (argon2_verify(encoded.c_str(), password.data(), password.size(), v.type) == ARGON2_OK) return {};
    return refused();
  }
  return refused();
}

}  // namespace qlr::engine::iam
