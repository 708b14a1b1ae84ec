// The password check of system users: a password against the Argon2 PHC
// string stored in the user's definition.
#pragma once

#include <string_view>

#include "engine/err/engine_error.h"

namespace qlr::engine::iam {

// Variant, version, costs and salt come from the stored string; a hash
// without a version field is version 19. InvalidPass for a wrong password
// and for any stored text that is not an Argon2 PHC string.
[[nodiscard]] EngineResult<void> verify_pass(std::string_view password, std::string_view hash);

}  // namespace qlr::engine::iam
