// The one way this program reads and writes its process environment.
//
// Every access goes through one process-wide mutex and values are copied
// out, so getenv's pointer (which a later set or remove may free) never
// escapes. The mutex cannot cover libraries that call getenv themselves
// (libc's locale and time-zone code, OpenSSL, RocksDB): setenv/unsetenv
// racing with those is undefined behaviour. Set or remove variables before
// starting threads that may read them; at run time, prefer reading only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::platform {

struct EnvError {
  std::string message;
  friend bool operator==(const EnvError&, const EnvError&) = default;
};

// nullopt when the variable is not set (an empty value is a value).
// A name that could not be set (empty, holding '=' or NUL) reads as unset.
[[nodiscard]] std::optional<std::string> env_get(std::string_view name);

// Refuses an empty name, a name holding '=' or NUL, and a value holding NUL.
[[nodiscard]] Result<void, EnvError> env_set(std::string_view name, std::string_view value);

// Removing a variable that is not set succeeds.
[[nodiscard]] Result<void, EnvError> env_remove(std::string_view name);

}  // namespace qlr::platform
