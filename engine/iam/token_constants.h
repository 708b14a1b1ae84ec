// Token values the authentication code shares process-wide, each built on
// first use and only read afterwards.
#pragma once

#include "engine/iam/jwt.h"

namespace qlr::engine::iam {

// HS512, type "JWT": the header of the tokens signed at sign-in.
[[nodiscard]] const jwt::Header& signin_token_header();

// The decode-only pair: a key from an empty secret, and HS256 settings with
// expiry, not-before, audience and signature checks all off ("exp" stays
// required). It reads the claims of a presented token, whatever algorithm
// its header names, before anything is trusted; it never accepts a token:
// the signature is checked afterwards with the key of the definition the
// claims name.
[[nodiscard]] const jwt::DecodingKey& decode_only_key();
[[nodiscard]] const jwt::Validation& decode_only_validation();

}  // namespace qlr::engine::iam
