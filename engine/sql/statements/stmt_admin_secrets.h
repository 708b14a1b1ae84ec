// The secrets that defining users and access methods makes: random keys and
// codes, and password hashes. None of them is ever logged.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::engine::sql {

// 128 characters drawn uniformly from the 62 ASCII letters and digits, from
// the kernel-seeded secure generator: default signing keys and user codes.
[[nodiscard]] std::string generate_random_key();

// Overwrites a secret in place before it is dropped.
void wipe_secret(std::string& text);

// The Argon2id PHC string of a password, with a fresh random salt. The
// error text never holds the password.
[[nodiscard]] Result<std::string, std::string> hash_password(std::string_view password);

}  // namespace qlr::engine::sql
