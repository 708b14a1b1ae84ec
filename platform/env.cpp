/*
 * Wraps getenv, setenv and unsetenv behind one lock. Each call checks its input and makes
 * NUL-terminated copies before locking, since a string_view need not end in NUL.
 */
#include "platform/env.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>

namespace qlr::platform {

namespace {

std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

EnvError invalid_name(std::string_view name) {
  // Cuts the name at its first NUL, so "A\0B" is shown as "A"; without a NUL the whole name is
  // shown.
  return EnvError{"invalid environment variable name \"" + std::string(name.substr(0, name.find('\0'))) + "\""};
}

}  // namespace

std::optional<std::string> env_get(std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  const std::string key(name);
  std::lock_guard lock(env_mutex());
  const char* v = ::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  // The copy is made while the lock is still held, before another env_set can replace the value.
  return std::string(v);
}

Result<void, EnvError> env_set(std::string_view name, std::string_view value) {
  if (!valid_name(name)) return fail(invalid_name(name));
  // setenv takes a C string and would silently store just the part before the NUL.
  if (value.find('\0') != std::string_view::npos) {
    return fail(EnvError{"value of environment variable \"" + std::string(name) + "\" holds a NUL byte"});
  }
  const std::string key(name);
  const std::string val(value);
  std::lock_guard lock(env_mutex());
  // The 1 makes setenv replace an existing value.
  if (::setenv(key.c_str(), val.c_str(), 1) != 0) {
    return fail(EnvError{"cannot set environment variable \"" + key + "\": " + std::strerror(errno)});
  }
  return {};
}

Result<void, EnvError> env_remove(std::string_view name) {
  if (!valid_name(name)) return fail(invalid_name(name));
  const std::string key(name);
  std::lock_guard lock(env_mutex());
  if (::unsetenv(key.c_str()) != 0) {
    return fail(EnvError{"cannot remove environment variable \"" + key + "\": " + std::strerror(errno)});
  }
  return {};
}

}  // namespace qlr::platform
