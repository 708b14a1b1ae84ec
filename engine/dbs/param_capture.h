// Parameter capture: the visitor with which the slow-query log lists the
// parameters a statement uses, each with its current value on one line
// ("$name=value"), in the order the walk meets them and once per use.
// Values that hold secrets are listed as [REDACTED]: a log is no place for
// a password, and the statement it comes from may be anyone's.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/visit/visit.h"

namespace qlr::engine::dbs {
class Context;
}  // namespace qlr::engine::dbs

namespace qlr::engine::visit {

// Borrows the context and both name lists for one walk. Names are compared
// byte for byte, without the "$". A denied name is never shown, even when
// also allowed; a non-empty allow list shows only its names.
class ParamCollector : public Visitor {
 public:
  ParamCollector(const dbs::Context& context, std::span<const std::string> denied,
                 std::span<const std::string> allowed)
      : context_(context), denied_(denied), allowed_(allowed) {}

  std::vector<std::string> params;

  bool visit_param(std::string_view name) override;
  // Permission expressions are not searched: they are not what ran.
  bool visit_permission(const sql::Permission& node) override;
  bool visit_permissions(const sql::Permissions& node) override;
  // The arguments of crypto:: functions are passwords or what is hashed.
  bool visit_function(const sql::Function& node) override;

  [[nodiscard]] bool in_secret_arguments() const { return secret_depth_ > 0; }

  [[nodiscard]] const dbs::Context& context() const { return context_; }
  [[nodiscard]] std::span<const std::string> denied() const { return denied_; }
  [[nodiscard]] std::span<const std::string> allowed() const { return allowed_; }

 private:
  const dbs::Context& context_;
  std::span<const std::string> denied_;
  std::span<const std::string> allowed_;
  int secret_depth_ = 0;
};

// Whether a parameter name says it holds a secret: one of the words pass,
// passwd, password(s), passphrase, passhash, pwd, secret(s), token(s),
// credential(s) or apikey, or the pairs api key and private key, as the
// whole name or as words of it (split at "_" and where a lower-case letter
// or digit meets an upper-case one), in any case. $passenger is no secret.
[[nodiscard]] bool is_secret_param_name(std::string_view name);

// Appends "$name=value" (the value [REDACTED] for a secret) unless the name is left out or its value in the
// context (parents included) is absent, NONE or NULL. Never stops the walk.
bool capture_param_value(ParamCollector& v, std::string_view name);

// Splits at every run of Unicode White_Space, drops the empty pieces and
// joins the rest with one blank: the text then fits on one log line.
[[nodiscard]] std::string collapse_white_space(std::string_view text);

}  // namespace qlr::engine::visit
