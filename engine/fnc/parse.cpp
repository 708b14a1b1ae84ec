// The parse family: parts of absolute URLs and of e-mail addresses. Text
// that does not parse gives NONE, never an error.
#include "engine/fnc/body_util.h"
#include "engine/fnc/url.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;

// Parses the text once and hands part a reference to the result. The parsed URL is a local, so
// part must return a value that owns its data and must not keep the reference.
template <class F>
EngineResult<Value> url_part(Call& c, F&& part) {
  const std::string text = QLR_FNC_ARG1(arg::Str);
  auto u = url::parse(text);
  if (!u) return Value::none();
  return part(*u);
}

// Only an absent part gives NONE; one that is present but empty stays an empty strand.
Value opt_strand(const std::optional<std::string>& s) { return s ? Value::strand(*s) : Value::none(); }

const Route kParseRoutes[] = {
    QLR_FNC_ROUTE("parse::email::host", {
      const std::string text = QLR_FNC_ARG1(arg::Str);
      auto e = url::parse_email(text);
      return e ? Value::strand(e->host) : Value::none();
    }),
    QLR_FNC_ROUTE("parse::email::user", {
      const std::string text = QLR_FNC_ARG1(arg::Str);
      auto e = url::parse_email(text);
      return e ? Value::strand(e->user) : Value::none();
    }),
    QLR_FNC_ROUTE("parse::url::domain", {
      return url_part(c, [](const url::Url& u) {
        // A host that is present but not marked as a domain gives NONE here, while
        // parse::url::host can still return it.
        return u.host && u.host_is_domain ? Value::strand(*u.host) : Value::none();
      });
    }),
    QLR_FNC_ROUTE("parse::url::fragment", { return url_part(c, [](const url::Url& u) { return opt_strand(u.fragment); }); }),
    QLR_FNC_ROUTE("parse::url::host", {
      return url_part(c, [](const url::Url& u) {
        // An empty host counts as no host.
        return u.host && !u.host->empty() ? Value::strand(*u.host) : Value::none();
      });
    }),
    QLR_FNC_ROUTE("parse::url::path", { return url_part(c, [](const url::Url& u) { return Value::strand(u.path); }); }),
    QLR_FNC_ROUTE("parse::url::port", {
      return url_part(c, [](const url::Url& u) {
        // An explicit port wins over the default of the scheme. NONE is left for a URL that has
        // neither.
        auto p = u.port ? u.port : url::default_port(u.scheme);
        return p ? Value(static_cast<int64_t>(*p)) : Value::none();
      });
    }),
    QLR_FNC_ROUTE("parse::url::query", { return url_part(c, [](const url::Url& u) { return opt_strand(u.query); }); }),
    QLR_FNC_ROUTE("parse::url::scheme", { return url_part(c, [](const url::Url& u) { return Value::strand(u.scheme); }); }),
};

}  // namespace

std::span<const Route> parse_routes() { return kParseRoutes; }

}  // namespace qlr::engine::fnc
