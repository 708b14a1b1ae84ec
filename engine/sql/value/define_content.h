// Generic forms of the DEFINE records of the kinds FUNCTION, ANALYZER,
// TABLE, EVENT, FIELD, INDEX, USER, ACCESS, CONFIG and API, of the session
// authentication of a LIVE statement, and of the access, API and index types
// they hold. Records are written as structs with their members in
// declaration order and read in the map form: unknown keys are skipped, a
// member given twice fails with "duplicate field `x`", the first absent
// required member in declaration order with "missing field `x`".
#pragma once

#include <cstdint>
#include <string>

#include "platform/content.h"
#include "platform/result.h"

namespace qlr::engine::sql {

struct AccessDuration;
struct AccessType;
struct ApiAction;
struct ApiConfig;
struct Auth;
struct AuthLimit;
struct ChangeFeed;
struct DefineStatement;
struct Index;
class Level;
struct Reference;
struct Resource;

template <class T>
using DefineFormOf = Result<T, std::string>;
using DefineFormNode = Result<platform::Content, std::string>;

// The DefineStatement enum node holding the record of `d`, for every kind
// but NAMESPACE, DATABASE, PARAM and MODEL (value_content.cpp writes those).
[[nodiscard]] DefineFormNode define_record_form(const DefineStatement& d);
// The record of the DefineStatement variant `index` read from its map form.
[[nodiscard]] DefineFormOf<DefineStatement> define_record_from_form(uint32_t index, const platform::Content& record);

// The record "Auth" { actor }, the actor the record "Actor" { res, roles }.
[[nodiscard]] DefineFormNode auth_form(const Auth& a);
[[nodiscard]] DefineFormOf<Auth> auth_from_form(const platform::Content& c);

// The enum "Level": No, Root, Namespace (a text), Database (two texts),
// Record (three texts).
[[nodiscard]] platform::Content level_form(const Level& l);
[[nodiscard]] DefineFormOf<Level> level_from_form(const platform::Content& c);
// The tuple struct "Resource" (id text, ResourceKind, Level).
[[nodiscard]] platform::Content resource_form(const Resource& r);
[[nodiscard]] DefineFormOf<Resource> resource_from_form(const platform::Content& c);

[[nodiscard]] platform::Content auth_limit_form(const AuthLimit& a);
[[nodiscard]] DefineFormOf<AuthLimit> auth_limit_from_form(const platform::Content& c);
[[nodiscard]] DefineFormNode api_action_form(const ApiAction& a);
[[nodiscard]] DefineFormOf<ApiAction> api_action_from_form(const platform::Content& c);
[[nodiscard]] DefineFormNode api_config_form(const ApiConfig& a);
[[nodiscard]] DefineFormOf<ApiConfig> api_config_from_form(const platform::Content& c);

[[nodiscard]] DefineFormOf<AccessDuration> access_duration_from_form(const platform::Content& c);
[[nodiscard]] DefineFormOf<ChangeFeed> change_feed_from_form(const platform::Content& c);
[[nodiscard]] DefineFormOf<Reference> reference_from_form(const platform::Content& c);
[[nodiscard]] DefineFormNode access_type_form(const AccessType& a);
[[nodiscard]] DefineFormOf<AccessType> access_type_from_form(const platform::Content& c);
[[nodiscard]] DefineFormNode index_kind_form(const Index& i);
[[nodiscard]] DefineFormOf<Index> index_kind_from_form(const platform::Content& c);

}  // namespace qlr::engine::sql
