/*
 * Converts the claims of a token between the Claims struct and JSON. from_json walks the members
 * once and sends each to a registered claim, to one of the engine's own claims through slot_of, or
 * to custom_claims; the first wrongly typed known member ends the read with an error. to_json
 * writes the engine's claims under their upper-case names only, so claims read under an alias come
 * out in one normal form.
 */
#include "engine/iam/claims.h"

#include <array>

namespace qlr::engine::iam {

namespace {

enum class Slot : uint8_t { Ns, Db, Ac, Id, Rl };

// Each engine claim under its written name, its lower-case alias and its
// two URL paths.
constexpr std::array<std::pair<Slot, std::array<std::string_view, 4>>, 5> kAliases = {{
    {Slot::Ns, {"NS", "ns", "/namespace", "/ns"}},
    {Slot::Db, {"DB", "db", "/database", "/db"}},
    {Slot::Ac, {"AC", "ac", "/ac", "/access"}},
    {Slot::Id, {"ID", "id", "/id", "/record"}},
    {Slot::Rl, {"RL", "rl", "/rl", "/roles"}},
}};

std::optional<Slot> slot_of(std::string_view name) {
  for (const auto& [slot, names] : kAliases) {
    // Matching is exact: `NS` and `ns` are known, while `Ns` is not and ends up among the custom
    // claims.
    if (name == names[0] || name == names[1]) return slot;
    if (name.starts_with(kClaimUrlPrefix)) {
      // Behind the prefix only the two path forms count, so /roles gives Rl there and /RL gives
      // nothing.
      auto path = name.substr(kClaimUrlPrefix.size());
      if (path == names[2] || path == names[3]) return slot;
    }
  }
  return std::nullopt;
}

Result<std::optional<int64_t>, std::string> time_of(const json::Value& v, std::string_view name) {
  if (v.is_int()) return v.as_int();
  // An unsigned value is accepted up to INT64_MAX, since a larger one would not fit the signed
  // result. A value of neither integer kind is refused.
  if (v.is_uint() && v.as_uint() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.as_uint());
  return fail("invalid type for `" + std::string(name) + "`, expected i64");
}

Result<std::string, std::string> text_of(const json::Value& v, std::string_view name) {
  if (!v.is_string()) return fail("invalid type for `" + std::string(name) + "`, expected a string");
  return v.as_string();
}

}  // namespace

std::string Claims::to_json() const {
  json::Value o = json::Value::object();
  if (iat) o.insert("iat", static_cast<long long>(*iat));
  if (nbf) o.insert("nbf", static_cast<long long>(*nbf));
  if (exp) o.insert("exp", static_cast<long long>(*exp));
  if (iss) o.insert("iss", *iss);
  if (sub) o.insert("sub", *sub);
  if (aud) {
    // A list is written as an array even when it holds one text, so the form that was read is the
    // form written.
    if (const auto* one = std::get_if<std::string>(&*aud)) {
      o.insert("aud", *one);
    } else {
      json::Array a;
      for (const auto& s : std::get<std::vector<std::string>>(*aud)) a.emplace_back(s);
      o.insert("aud", json::Value(std::move(a)));
    }
  }
  if (jti) o.insert("jti", *jti);
  if (ns) o.insert("NS", *ns);
  if (db) o.insert("DB", *db);
  if (ac) o.insert("AC", *ac);
  if (id) o.insert("ID", *id);
  if (roles) {
    json::Array a;
    for (const auto& r : *roles) a.emplace_back(r);
    o.insert("RL", json::Value(std::move(a)));
  }
  // Claims read by from_json cannot clash here, as it keeps every known name and alias out of
  // custom_claims.
  for (const auto& [k, v] : custom_claims) o.insert(k, v);
  return json::to_compact(o).value_or("{}");
}

Result<Claims, std::string> Claims::from_json(const json::Value& object) {
  if (!object.is_object()) return fail(std::string("invalid type: expected a claims object"));
  Claims c;
  // When one claim appears under two names, such as NS and ns, the later member overwrites the
  // earlier one.
  for (const auto& m : object.as_object()) {
    const std::string& k = m.key;
    const json::Value& v = m.value;
    if (k == "iat") c.iat = QLR_TRY(time_of(v, k));
    else if (k == "nbf") c.nbf = QLR_TRY(time_of(v, k));
    else if (k == "exp") c.exp = QLR_TRY(time_of(v, k));
    else if (k == "iss") c.iss = QLR_TRY(text_of(v, k));
    else if (k == "sub") c.sub = QLR_TRY(text_of(v, k));
    else if (k == "jti") c.jti = QLR_TRY(text_of(v, k));
    else if (k == "aud") {
      if (v.is_string()) {
        c.aud = v.as_string();
      } else if (v.is_array()) {
        std::vector<std::string> list;
        for (const auto& e : v.as_array()) {
          if (!e.is_string()) return fail(std::string("data did not match any variant of untagged enum Audience"));
          list.push_back(e.as_string());
        }
        c.aud = std::move(list);
      } else {
        return fail(std::string("data did not match any variant of untagged enum Audience"));
      }
    } else if (auto slot = slot_of(k)) {
      if (*slot == Slot::Rl) {
        // Roles must come as an array; a lone text is refused, not taken as a list of one.
        if (!v.is_array()) return fail("invalid type for `" + k + "`, expected a sequence");
        std::vector<std::string> roles;
        for (const auto& e : v.as_array()) roles.push_back(QLR_TRY(text_of(e, k)));
        c.roles = std::move(roles);
        continue;
      }
      std::string text = QLR_TRY(text_of(v, k));
      switch (*slot) {
        case Slot::Ns: c.ns = std::move(text); break;
        case Slot::Db: c.db = std::move(text); break;
        case Slot::Ac: c.ac = std::move(text); break;
        // Only Id reaches the default, since Rl has left through the continue above.
        default: c.id = std::move(text); break;
      }
    } else {
      c.custom_claims.insert_or_assign(k, v);
    }
  }
  return c;
}

}  // namespace qlr::engine::iam
