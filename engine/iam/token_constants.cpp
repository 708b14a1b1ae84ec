/*
 * Each accessor returns a reference to a function-local static, which C++ initialises exactly once
 * even when several threads race to the first call.
 */
#include "engine/iam/token_constants.h"

namespace qlr::engine::iam {

const jwt::Header& signin_token_header() {
  static const jwt::Header h{jwt::Algorithm::HS512, "JWT"};
  return h;
}

const jwt::DecodingKey& decode_only_key() {
  static const jwt::DecodingKey k = jwt::DecodingKey::from_secret("");
  return k;
}

const jwt::Validation& decode_only_validation() {
  // The lambda adjusts the settings before they become const.
  static const jwt::Validation v = [] {
    auto v = jwt::Validation::for_algorithm(jwt::Algorithm::HS256);
    v.validate_exp = false;
    v.validate_nbf = false;
    v.validate_aud = false;
    v.validate_signature = false;
    return v;
  }();
  return v;
}

}  // namespace qlr::engine::iam
