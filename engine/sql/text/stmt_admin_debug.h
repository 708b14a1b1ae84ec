// Diagnostic forms of the user and access definitions: every password hash,
// user code and signing key reads "[REDACTED]", so a record can be shown in
// a message or a trace without leaking what it guards.
#pragma once

#include <string>

namespace qlr::engine::sql {

struct DefineUserStatement;
struct DefineAccessStatement;

[[nodiscard]] std::string debug_form(const DefineUserStatement& s);
[[nodiscard]] std::string debug_form(const DefineAccessStatement& s);

}  // namespace qlr::engine::sql
