/*
 * Converts DEFINE statements, and the access, API, index and authentication types they use, to and
 * from a generic tree of platform::Content nodes. Each writer builds a named record by pushing
 * members in order; its reader fetches the same members through df_record and addresses them by
 * position in a name table, so table, writer and reader have to change together. Enums travel as
 * an index plus a name from such tables. define_record_form and define_record_from_form pick the
 * pair for a statement kind, and the first failing member ends the conversion with its error text.
 */
#include "engine/sql/value/define_content.h"

#include <array>
#include <initializer_list>
#include <memory>
#include <span>
#include <variant>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/kind_content.h"
#include "engine/sql/syntax/level.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/syntax/resource.h"
#include "engine/sql/syntax/role.h"
#include "engine/sql/syntax/syntax_content.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/text/render_method.h"
#include "engine/sql/value/value_content.h"
#include "engine/sql/value/value_content_parts.h"
#include "platform/content_numbers.h"
#include "platform/content_reader.h"
#include "platform/content_shapes.h"

namespace qlr::engine::sql {

// Named (not anonymous) so that no helper here meets a namesake of another
// file of this layer in a unity batch.
namespace define_form_impl {

using platform::Content;
using platform::ContentField;
using platform::ContentVariant;
using platform::newtype_inner;
using platform::optional_member;
// Result used by the helpers here; the error is a plain message, which df_boxed and the public
// functions pass on unchanged.
template <class T>
using R = Result<T, std::string>;
using Names = std::span<const std::string_view>;
using FieldNodes = std::vector<const Content*>;

using value_form_impl::base_form;
using value_form_impl::block_form;
using value_form_impl::change_feed_form;
using value_form_impl::comment_form;
using value_form_impl::distance_form;
using value_form_impl::duration_form;
using value_form_impl::guarded_read;
using value_form_impl::ident_form;
using value_form_impl::read_base;
using value_form_impl::read_block;
using value_form_impl::read_distance;
using value_form_impl::read_duration;
using value_form_impl::read_idioms;
using value_form_impl::read_number;
using value_form_impl::read_table_type;
using value_form_impl::read_uuid;
using value_form_impl::table_form;
using value_form_impl::table_type_form;
using value_form_impl::values_seq;

// Prefix that df_marked puts in front of a struct name. Of the records here Reference carries it,
// and its writer and reader both have to use the prefixed name, since the name is part of the
// form.
constexpr std::string_view kPrivateMark = "$veldrindb::private::sql::";

// The position in this table is the index written for a statement. define_record_form takes it
// from the body variant and define_record_from_form casts it to DefineKind, so the body
// alternatives, the enum and these names must share one order. Namespace, Database, Param and
// Model hold their places in the numbering although the two dispatchers have no case for them.
constexpr std::array<std::string_view, 14> kDefineKindNames = {"Namespace", "Database", "Function", "Analyzer", "Param",
                                                               "Table",     "Event",    "Field",    "Index",    "User",
                                                               "Model",     "Access",   "Config",   "Api"};
// Indexed by Level::Kind. The kind also fixes the payload: none for the first two, then one, two
// and three texts.
constexpr std::array<std::string_view, 5> kLevelNames = {"No", "Root", "Namespace", "Database", "Record"};
constexpr std::array<std::string_view, 18> kResourceKindNames = {
    "Any",      "Namespace", "Database", "Record", "Table", "Document", "Option", "Function", "Analyzer",
    "Parameter", "Model",    "Event",    "Field",  "Index", "Access",   "Config", "Api",      "Actor"};
// Catches a resource kind added without a name. It compares the count alone, so two names swapped
// by mistake would still compile and change the meaning of what is written.
static_assert(kResourceKindNames.size() == kResourceKindCount);
// Serves two enums, ConfigKind inside a resource kind and ConfigInner::Kind inside a config
// statement, so both must number GraphQL as 0 and Api as 1.
constexpr std::array<std::string_view, 2> kConfigKindNames = {"GraphQL", "Api"};
// Shared by TablesConfig and FunctionsConfig. The first two names stand alone, the last two carry
// a list.
constexpr std::array<std::string_view, 4> kSelectionNames = {"None", "Auto", "Include", "Exclude"};
constexpr std::array<std::string_view, 6> kMethodNames = {"Delete", "Get", "Patch", "Post", "Put", "Trace"};
constexpr std::array<std::string_view, 3> kAccessTypeNames = {"Record", "Jwt", "Bearer"};
// df_jwt_access writes the indices 0 and 1 as literals while the reader casts the index to
// JwtAccessVerify::Kind, so Key has to stay first both here and in the enum.
constexpr std::array<std::string_view, 2> kVerifyNames = {"Key", "Jwks"};
constexpr std::array<std::string_view, 2> kBearerTypeNames = {"Bearer", "Refresh"};
constexpr std::array<std::string_view, 2> kBearerSubjectNames = {"Record", "User"};
constexpr std::array<std::string_view, 6> kIndexKindNames = {"Idx", "Uniq", "Search", "MTree", "Hnsw", "Count"};
constexpr std::array<std::string_view, 5> kVectorTypeNames = {"F64", "F32", "I64", "I32", "I16"};
constexpr std::array<std::string_view, 4> kTokenizerNames = {"Blank", "Camel", "Class", "Punct"};
// Besides naming the variants, this table supplies the variant name that df_read_filter puts into
// the shape text of the two n-gram filters.
constexpr std::array<std::string_view, 7> kFilterNames = {"Ascii",    "EdgeNgram", "Lowercase", "Ngram",
                                                          "Snowball", "Uppercase", "Mapper"};

// Member names of the records, in declaration order.
constexpr std::array<std::string_view, 2> kAuthLimitFields = {"level", "role"};
constexpr std::array<std::string_view, 1> kAuthFields = {"actor"};
constexpr std::array<std::string_view, 2> kActorFields = {"res", "roles"};
constexpr std::array<std::string_view, 3> kApiActionFields = {"methods", "action", "config"};
constexpr std::array<std::string_view, 2> kApiConfigFields = {"middleware", "permissions"};
constexpr std::array<std::string_view, 2> kGraphQLFields = {"tables", "functions"};
constexpr std::array<std::string_view, 1> kTableConfigFields = {"name"};
constexpr std::array<std::string_view, 3> kAccessDurationFields = {"grant", "token", "session"};
constexpr std::array<std::string_view, 2> kUserDurationFields = {"token", "session"};
constexpr std::array<std::string_view, 2> kChangeFeedFields = {"expiry", "store_diff"};
constexpr std::array<std::string_view, 1> kReferenceFields = {"on_delete"};
constexpr std::array<std::string_view, 4> kViewFields = {"expr", "what", "cond", "group"};
constexpr std::array<std::string_view, 4> kRecordAccessFields = {"signup", "signin", "jwt", "bearer"};
constexpr std::array<std::string_view, 3> kBearerAccessFields = {"kind", "subject", "jwt"};
constexpr std::array<std::string_view, 2> kJwtAccessFields = {"verify", "issue"};
constexpr std::array<std::string_view, 2> kAlgKeyFields = {"alg", "key"};
constexpr std::array<std::string_view, 1> kJwksFields = {"url"};
// Positions 3 to 10 are the eight u32 sizes, which df_read_index_kind reads in one loop; their
// order here must match the pointer list there.
constexpr std::array<std::string_view, 11> kSearchFields = {
    "az",           "hl",           "sc",                "doc_ids_order",  "doc_lengths_order", "postings_order",
    "terms_order", "doc_ids_cache", "doc_lengths_cache", "postings_cache", "terms_cache"};
constexpr std::array<std::string_view, 7> kMTreeFields = {"dimension",     "distance",      "vector_type", "capacity",
                                                          "doc_ids_order", "doc_ids_cache", "mtree_cache"};
constexpr std::array<std::string_view, 9> kHnswFields = {
    "dimension",       "distance",          "vector_type",             "m", "m0",
    "ef_construction", "extend_candidates", "keep_pruned_connections", "ml"};
constexpr std::array<std::string_view, 9> kFunctionFields = {"name",      "args",          "block",
                                                             "comment",   "permissions",   "if_not_exists",
                                                             "overwrite", "returns",       "auth_limit"};
constexpr std::array<std::string_view, 7> kAnalyzerFields = {"name",    "function",      "tokenizers", "filters",
                                                             "comment", "if_not_exists", "overwrite"};
// The four cache stamps close the record at positions 11 to 14. The name kind at position 9 is the
// table type, not a value kind as in a field or function record.
constexpr std::array<std::string_view, 15> kTableFields = {
    "id",      "name",          "drop", "full",      "view",            "permissions",     "changefeed",     "comment",
    "if_not_exists", "kind",    "overwrite", "cache_fields_ts", "cache_events_ts", "cache_tables_ts", "cache_indexes_ts"};
constexpr std::array<std::string_view, 8> kEventFields = {"name",    "what",          "when",      "then",
                                                          "comment", "if_not_exists", "overwrite", "auth_limit"};
// The member called default is held in default_value on the statement; default_always is a
// separate flag at position 13.
constexpr std::array<std::string_view, 15> kFieldFields = {
    "name",    "what",          "flex",      "kind",      "readonly",       "value",     "assert", "default",
    "permissions", "comment",   "if_not_exists", "overwrite", "reference", "default_always", "auth_limit"};
constexpr std::array<std::string_view, 9> kIndexFields = {"name",          "what",      "cols",         "index", "comment",
                                                          "if_not_exists", "overwrite", "concurrently", "defer"};
constexpr std::array<std::string_view, 9> kUserFields = {"name",     "base",    "hash",          "code",     "roles",
                                                         "duration", "comment", "if_not_exists", "overwrite"};
constexpr std::array<std::string_view, 8> kAccessFields = {"name",     "base",    "kind",          "authenticate",
                                                           "duration", "comment", "if_not_exists", "overwrite"};
constexpr std::array<std::string_view, 3> kConfigFields = {"inner", "if_not_exists", "overwrite"};
// Unlike the other statement records, this one starts with the two flags, so the name-like member
// path sits at position 2.
constexpr std::array<std::string_view, 6> kApiFields = {"if_not_exists", "overwrite", "path",
                                                        "actions",       "fallback",  "config"};

std::string df_marked(std::string_view type) { return std::string(kPrivateMark) + std::string(type); }

// A variant without payload. i is used both as the written index and to look up the name, so it
// must be a valid position in names; callers obtain it by casting the enum value.
Content df_unit(std::string_view enum_name, Names names, size_t i) {
  return Content::unit_variant(std::string(enum_name), static_cast<uint32_t>(i), std::string(names[i]));
}
// A variant with exactly one payload node, which is moved into the result. Used where the kind
// selects one record, one text or one list.
Content df_newtype(std::string_view enum_name, Names names, size_t i, Content payload) {
  return Content::newtype_variant(std::string(enum_name), static_cast<uint32_t>(i), std::string(names[i]),
                                  std::move(payload));
}
// A variant with several positional items. The reader must ask for the same number of items: two
// for a Database level or an n-gram filter, three for a Record level.
Content df_tuple(std::string_view enum_name, Names names, size_t i, std::vector<Content> items) {
  return Content::tuple_variant(std::string(enum_name), static_cast<uint32_t>(i), std::string(names[i]),
                                std::move(items));
}
Content df_option(std::optional<Content> c) { return c ? Content::some(std::move(*c)) : Content::none(); }

// ---------------------------------------------------------------- reading helpers

// The members of a record in its map form; then the first required member
// (any not in `optional`) that is absent fails, in declaration order.
R<FieldNodes> df_record(const Content& c, std::string_view type, Names names, std::initializer_list<size_t> optional) {
  // f runs parallel to names, with a null pointer for each absent member. Once this function
  // succeeds, the positions outside optional are non-null, which is what lets the readers write
  // *f[i] without a check. With the optional list {1} for AuthLimit, a missing role passes as null
  // and a missing level fails.
  auto f = QLR_TRY(platform::read_fields(c, type, names));
  for (size_t i = 0; i < names.size(); ++i) {
    if (f[i]) continue;
    bool opt = false;
    // The optional positions are a handful at most, so a linear scan is enough. An empty list
    // makes every member required.
    for (size_t o : optional) opt = opt || o == i;
    if (!opt) return fail(platform::missing_field_message(names[i]));
  }
  return f;
}

// An optional member: nullptr when absent or none.
const Content* df_present(const FieldNodes& f, size_t i) { return f[i] ? optional_member(*f[i]) : nullptr; }

// Reads a variant and insists that it has no payload. The returned position is cast to the
// matching enum by the caller, which is correct as long as names and enum have the same order.
R<uint32_t> df_unit_index(const Content& c, std::string_view enum_name, Names names) {
  auto v = QLR_TRY(platform::read_variant(c, enum_name, names));
  QLR_TRY_VOID(platform::unit_payload(v));
  return v.index;
}

// Counterpart of comment_form. A comment goes through guarded_read, the same reader used for
// identifiers, so it is subject to the same text rules as a name.
R<std::optional<std::string>> df_comment(const FieldNodes& f, size_t i) {
  if (const Content* x = df_present(f, i)) return std::optional<std::string>(QLR_TRY(guarded_read(*x)));
  return std::optional<std::string>();
}

// Gives an empty optional when the member is absent or none; a member that is present but
// malformed is an error and is not treated as missing.
R<std::optional<Value>> df_optional_value(const FieldNodes& f, size_t i) {
  if (const Content* x = df_present(f, i)) return std::optional<Value>(QLR_TRY(value_from_form(*x)));
  return std::optional<Value>();
}

R<std::optional<Duration>> df_optional_duration(const FieldNodes& f, size_t i) {
  if (const Content* x = df_present(f, i)) return std::optional<Duration>(QLR_TRY(read_duration(*x)));
  return std::optional<Duration>();
}

// Dereferences the member directly, so it may be used for required positions only. The flags of
// the statements are all required: a record without overwrite fails in df_record instead of
// defaulting to false.
R<bool> df_bool(const FieldNodes& f, size_t i) { return platform::read_bool(*f[i]); }

// A newtype list ("Values", "Tables", "Idioms" ...) or its bare sequence.
R<std::span<const Content>> df_list(const Content& c) { return platform::read_list(newtype_inner(c)); }

// ---------------------------------------------------------------- access-control types

Content df_level(const Level& l) {
  const auto i = static_cast<size_t>(l.kind());
  switch (l.kind()) {
    case Level::Kind::No:
    case Level::Kind::Root: return df_unit("Level", kLevelNames, i);
    case Level::Kind::Namespace: return df_newtype("Level", kLevelNames, i, Content::text(l.ns()));
    case Level::Kind::Database:
      return df_tuple("Level", kLevelNames, i, {Content::text(l.ns()), Content::text(l.db())});
    case Level::Kind::Record:
      return df_tuple("Level", kLevelNames, i, {Content::text(l.ns()), Content::text(l.db()), Content::text(l.id())});
  }
  return Content();
}

// Each kind checks its own payload shape before building the level, so a Root with a payload or a
// Database with one item is refused. No gives the default-constructed Level.
R<Level> df_read_level(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Level", kLevelNames));
  switch (static_cast<Level::Kind>(v.index)) {
    case Level::Kind::No: QLR_TRY_VOID(platform::unit_payload(v)); return Level();
    case Level::Kind::Root: QLR_TRY_VOID(platform::unit_payload(v)); return Level::root();
    case Level::Kind::Namespace:
      return Level::from_namespace(QLR_TRY(platform::read_text(*QLR_TRY(platform::newtype_payload(v)))));
    case Level::Kind::Database: {
      auto items = QLR_TRY(platform::tuple_payload(v, 2, platform::tuple_variant_text("Level", "Database", 2)));
      // Read in its own statement because C++ does not fix the order in which function arguments
      // are evaluated. This way a bad first item is reported before a bad second one.
      std::string ns = QLR_TRY(platform::read_text(items[0]));
      return Level::database(std::move(ns), QLR_TRY(platform::read_text(items[1])));
    }
    case Level::Kind::Record: {
      auto items = QLR_TRY(platform::tuple_payload(v, 3, platform::tuple_variant_text("Level", "Record", 3)));
      std::string ns = QLR_TRY(platform::read_text(items[0]));
      std::string db = QLR_TRY(platform::read_text(items[1]));
      return Level::record(std::move(ns), std::move(db), QLR_TRY(platform::read_text(items[2])));
    }
  }
  return Level();
}

// Config is the one kind with a payload, the ConfigKind it refers to. The others ignore k.config,
// so a value left there is not written.
Content df_resource_kind(const ResourceKind& k) {
  const auto i = static_cast<size_t>(k.tag);
  if (k.tag != ResourceKind::Tag::Config) return df_unit("ResourceKind", kResourceKindNames, i);
  return df_newtype("ResourceKind", kResourceKindNames, i,
                    df_unit("ConfigKind", kConfigKindNames, static_cast<size_t>(k.config)));
}

R<ResourceKind> df_read_resource_kind(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "ResourceKind", kResourceKindNames));
  const auto tag = static_cast<ResourceKind::Tag>(v.index);
  if (tag != ResourceKind::Tag::Config) {
    QLR_TRY_VOID(platform::unit_payload(v));
    return ResourceKind(tag);
  }
  // Two variants are nested here: the outer payload is itself a unit variant. The inner index is
  // read from the same names that df_resource_kind wrote it with.
  const uint32_t k = QLR_TRY(df_unit_index(*QLR_TRY(platform::newtype_payload(v)), "ConfigKind", kConfigKindNames));
  return ResourceKind::of_config(static_cast<ConfigKind>(k));
}

// A tuple struct has no member names, so the order id, kind, level is the only thing that tells
// the items apart. df_read_resource depends on exactly this order.
Content df_resource(const Resource& r) {
  return Content::tuple_struct("Resource", {Content::text(r.id), df_resource_kind(r.kind), df_level(r.level)});
}

R<Resource> df_read_resource(const Content& c) {
  auto items = QLR_TRY(platform::read_tuple_struct(c, "Resource", 3));
  Resource r;
  r.id = QLR_TRY(platform::read_text(items[0]));
  r.kind = QLR_TRY(df_read_resource_kind(items[1]));
  r.level = QLR_TRY(df_read_level(items[2]));
  return r;
}

// The role is passed on as a bare uint8_t, just as auth_form does with the separate enum Role.
// Both enums therefore have to number the roles in the way role_form and role_from_form expect.
Content df_auth_limit(const AuthLimit& a) {
  std::vector<ContentField> f;
  f.push_back({"level", df_level(a.level)});
  f.push_back({"role", a.role ? Content::some(role_form(static_cast<uint8_t>(*a.role))) : Content::none()});
  return Content::fields_struct("AuthLimit", std::move(f));
}

R<AuthLimit> df_read_auth_limit(const Content& c) {
  // Position 1, the role, may be missing; a limit without a role keeps a.role empty. The level has
  // no default here and must be present.
  auto f = QLR_TRY(df_record(c, "AuthLimit", kAuthLimitFields, {1}));
  AuthLimit a;
  a.level = QLR_TRY(df_read_level(*f[0]));
  if (const Content* x = df_present(f, 1)) a.role = static_cast<AuthLimit::Role>(QLR_TRY(role_from_form(*x)));
  return a;
}

// ---------------------------------------------------------------- API types

Content df_methods(const std::vector<Method>& methods) {
  std::vector<Content> items;
  items.reserve(methods.size());
  for (Method m : methods) items.push_back(df_unit("Method", kMethodNames, static_cast<size_t>(m)));
  return Content::seq(std::move(items));
}

// Each entry becomes a pair of name and argument list, and the order of the entries is kept. The
// arguments form a bare sequence without the Values wrapper that df_event puts around its list,
// and the reader accordingly uses read_list on them.
R<Content> df_middleware(const RequestMiddleware& mw) {
  std::vector<Content> items;
  for (const auto& m : mw) {
    Content args = QLR_TRY(values_seq(m.args));
    items.push_back(Content::tuple({Content::text(m.name), std::move(args)}));
  }
  return Content::newtype_struct("RequestMiddleware", Content::seq(std::move(items)));
}

// The outer list may come with or without its RequestMiddleware wrapper, because df_list unwraps
// it. Each item must be a pair; the first one that is not ends the whole read, and the entries
// gathered so far are discarded with out.
R<RequestMiddleware> df_read_middleware(const Content& c) {
  RequestMiddleware out;
  for (const auto& item : QLR_TRY(df_list(c))) {
    auto pair = QLR_TRY(platform::read_tuple(item, 2));
    Middleware m;
    m.name = QLR_TRY(platform::read_text(pair[0]));
    for (const auto& a : QLR_TRY(platform::read_list(pair[1]))) m.args.push_back(QLR_TRY(value_from_form(a)));
    out.push_back(std::move(m));
  }
  return out;
}

// Both members are always written, as none when unset, so an empty config is still a record with
// two members. That keeps it distinct from a missing config, which df_optional_api_config writes
// as none.
R<Content> df_api_config(const ApiConfig& a) {
  std::vector<ContentField> f;
  f.push_back({"middleware", a.middleware ? Content::some(QLR_TRY(df_middleware(*a.middleware))) : Content::none()});
  f.push_back({"permissions", a.permissions ? Content::some(QLR_TRY(permission_form(*a.permissions))) : Content::none()});
  return Content::fields_struct("ApiConfig", std::move(f));
}

R<ApiConfig> df_read_api_config(const Content& c) {
  // Everything is optional, so a record without any members reads as a default ApiConfig.
  auto f = QLR_TRY(df_record(c, "ApiConfig", kApiConfigFields, {0, 1}));
  ApiConfig a;
  if (const Content* x = df_present(f, 0)) a.middleware = QLR_TRY(df_read_middleware(*x));
  if (const Content* x = df_present(f, 1)) a.permissions = QLR_TRY(permission_from_form(*x));
  return a;
}

R<Content> df_optional_api_config(const std::optional<ApiConfig>& a) {
  if (!a) return Content::none();
  return Content::some(QLR_TRY(df_api_config(*a)));
}

R<std::optional<ApiConfig>> df_read_optional_api_config(const FieldNodes& f, size_t i) {
  if (const Content* x = df_present(f, i)) return std::optional<ApiConfig>(QLR_TRY(df_read_api_config(*x)));
  return std::optional<ApiConfig>();
}

// The methods and the action are required, the config is not. An empty method list is written as
// an empty sequence rather than left out, which the reader needs because it insists on the member.
R<Content> df_api_action(const ApiAction& a) {
  std::vector<ContentField> f;
  f.push_back({"methods", df_methods(a.methods)});
  f.push_back({"action", QLR_TRY(value_form(a.action))});
  f.push_back({"config", QLR_TRY(df_optional_api_config(a.config))});
  return Content::fields_struct("ApiAction", std::move(f));
}

R<ApiAction> df_read_api_action(const Content& c) {
  auto f = QLR_TRY(df_record(c, "ApiAction", kApiActionFields, {2}));
  ApiAction a;
  // An index read from the form becomes a Method by a plain cast, the reverse of the cast in
  // df_methods.
  for (const auto& m : QLR_TRY(platform::read_list(*f[0])))
    a.methods.push_back(static_cast<Method>(QLR_TRY(df_unit_index(m, "Method", kMethodNames))));
  a.action = QLR_TRY(value_from_form(*f[1]));
  a.config = QLR_TRY(df_read_optional_api_config(f, 2));
  return a;
}

// ---------------------------------------------------------------- configuration

R<Content> df_tables_config(const TablesConfig& t) {
  const auto i = static_cast<size_t>(t.kind);
  if (t.kind == TablesConfig::Kind::None || t.kind == TablesConfig::Kind::Auto)
    return df_unit("TablesConfig", kSelectionNames, i);
  std::vector<Content> items;
  for (const auto& tc : t.tables) {
    std::vector<ContentField> f;
    f.push_back({"name", Content::text(tc.name)});
    items.push_back(Content::fields_struct("TableConfig", std::move(f)));
  }
  return df_newtype("TablesConfig", kSelectionNames, i, Content::seq(std::move(items)));
}

// For None and Auto a payload is an error and the table list stays empty. An Include with an empty
// list is accepted and remains different from None, because the kind is kept.
R<TablesConfig> df_read_tables_config(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "TablesConfig", kSelectionNames));
  TablesConfig t;
  t.kind = static_cast<TablesConfig::Kind>(v.index);
  if (t.kind == TablesConfig::Kind::None || t.kind == TablesConfig::Kind::Auto) {
    QLR_TRY_VOID(platform::unit_payload(v));
    return t;
  }
  for (const auto& item : QLR_TRY(platform::read_list(*QLR_TRY(platform::newtype_payload(v))))) {
    auto f = QLR_TRY(df_record(item, "TableConfig", kTableConfigFields, {}));
    // The only member is required, so f[0] is non-null here. A table name is read as plain text,
    // matching the plain text written by df_tables_config.
    t.tables.push_back(TableConfig{QLR_TRY(platform::read_text(*f[0]))});
  }
  return t;
}

// Same shape as the table selection, except that the entries are identifiers and not small
// records. Because ident_form can fail, one bad function name makes the whole configuration fail.
R<Content> df_functions_config(const FunctionsConfig& fc) {
  const auto i = static_cast<size_t>(fc.kind);
  if (fc.kind == FunctionsConfig::Kind::None || fc.kind == FunctionsConfig::Kind::Auto)
    return df_unit("FunctionsConfig", kSelectionNames, i);
  std::vector<Content> items;
  for (const auto& name : fc.functions) items.push_back(QLR_TRY(ident_form(name)));
  return df_newtype("FunctionsConfig", kSelectionNames, i, Content::seq(std::move(items)));
}

R<FunctionsConfig> df_read_functions_config(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "FunctionsConfig", kSelectionNames));
  FunctionsConfig fc;
  fc.kind = static_cast<FunctionsConfig::Kind>(v.index);
  if (fc.kind == FunctionsConfig::Kind::None || fc.kind == FunctionsConfig::Kind::Auto) {
    QLR_TRY_VOID(platform::unit_payload(v));
    return fc;
  }
  for (const auto& item : QLR_TRY(platform::read_list(*QLR_TRY(platform::newtype_payload(v)))))
    fc.functions.push_back(QLR_TRY(guarded_read(item)));
  return fc;
}

// Only the branch chosen by inner.kind is written; the other member of ConfigInner is ignored. A
// kind other than Api is treated as GraphQL, so a third kind would need its own branch both here
// and in the reader.
R<Content> df_config_inner(const ConfigInner& inner) {
  const auto i = static_cast<size_t>(inner.kind);
  if (inner.kind == ConfigInner::Kind::Api)
    return df_newtype("ConfigInner", kConfigKindNames, i, QLR_TRY(df_api_config(inner.api)));
  std::vector<ContentField> f;
  f.push_back({"tables", QLR_TRY(df_tables_config(inner.graphql.tables))});
  f.push_back({"functions", QLR_TRY(df_functions_config(inner.graphql.functions))});
  return df_newtype("ConfigInner", kConfigKindNames, i, Content::fields_struct("GraphQLConfig", std::move(f)));
}

// Both kinds carry a payload, so it is taken before the kind is looked at. The member that was not
// selected keeps its default value.
R<ConfigInner> df_read_config_inner(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "ConfigInner", kConfigKindNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  ConfigInner inner;
  inner.kind = static_cast<ConfigInner::Kind>(v.index);
  if (inner.kind == ConfigInner::Kind::Api) {
    inner.api = QLR_TRY(df_read_api_config(p));
    return inner;
  }
  auto f = QLR_TRY(df_record(p, "GraphQLConfig", kGraphQLFields, {}));
  inner.graphql.tables = QLR_TRY(df_read_tables_config(*f[0]));
  inner.graphql.functions = QLR_TRY(df_read_functions_config(*f[1]));
  return inner;
}

// ---------------------------------------------------------------- clause records

Content df_optional_duration_form(const std::optional<Duration>& d) {
  return d ? Content::some(duration_form(*d)) : Content::none();
}

// Same layout as a user duration with a grant in front. The two records have separate name tables
// because token is at position 1 here and at position 0 there.
Content df_access_duration(const AccessDuration& d) {
  std::vector<ContentField> f;
  f.push_back({"grant", df_optional_duration_form(d.grant)});
  f.push_back({"token", df_optional_duration_form(d.token)});
  f.push_back({"session", df_optional_duration_form(d.session)});
  return Content::fields_struct("AccessDuration", std::move(f));
}

R<AccessDuration> df_read_access_duration(const Content& c) {
  // Each of the three may be absent or none, so a record with only a session is valid and leaves
  // grant and token empty.
  auto f = QLR_TRY(df_record(c, "AccessDuration", kAccessDurationFields, {0, 1, 2}));
  AccessDuration d;
  d.grant = QLR_TRY(df_optional_duration(f, 0));
  d.token = QLR_TRY(df_optional_duration(f, 1));
  d.session = QLR_TRY(df_optional_duration(f, 2));
  return d;
}

Content df_user_duration(const UserDuration& d) {
  std::vector<ContentField> f;
  f.push_back({"token", df_optional_duration_form(d.token)});
  f.push_back({"session", df_optional_duration_form(d.session)});
  return Content::fields_struct("UserDuration", std::move(f));
}

R<UserDuration> df_read_user_duration(const Content& c) {
  auto f = QLR_TRY(df_record(c, "UserDuration", kUserDurationFields, {0, 1}));
  UserDuration d;
  d.token = QLR_TRY(df_optional_duration(f, 0));
  d.session = QLR_TRY(df_optional_duration(f, 1));
  return d;
}

// Reads what change_feed_form writes; that writer comes from value_form_impl, so a change to its
// members has to be repeated in kChangeFeedFields. Both members are required, even when store_diff
// is false.
R<ChangeFeed> df_read_change_feed(const Content& c) {
  auto f = QLR_TRY(df_record(c, "ChangeFeed", kChangeFeedFields, {}));
  ChangeFeed cf;
  cf.expiry = QLR_TRY(read_duration(*f[0]));
  cf.store_diff = QLR_TRY(df_bool(f, 1));
  return cf;
}

// The struct name is built with df_marked here and again in df_read_reference. Using the bare name
// in one of the two places would make them disagree.
R<Content> df_reference(const Reference& r) {
  std::vector<ContentField> f;
  f.push_back({"on_delete", QLR_TRY(reference_strategy_form(r.on_delete))});
  return Content::fields_struct(df_marked("Reference"), std::move(f));
}

R<Reference> df_read_reference(const Content& c) {
  auto f = QLR_TRY(df_record(c, df_marked("Reference"), kReferenceFields, {}));
  return Reference{QLR_TRY(reference_strategy_from_form(*f[0]))};
}

// Three members get named wrappers around their content: what as Tables, cond as Cond, and group
// as Groups with a Group around each idiom. A missing group is written as none and an empty one as
// a present empty list, so the two can be told apart.
R<Content> df_view(const View& v) {
  std::vector<Content> tables;
  for (const auto& t : v.what) tables.push_back(QLR_TRY(table_form(t)));
  std::vector<ContentField> f;
  f.push_back({"expr", QLR_TRY(fields_form(v.expr))});
  f.push_back({"what", Content::newtype_struct("Tables", Content::seq(std::move(tables)))});
  if (v.cond)
    f.push_back({"cond", Content::some(Content::newtype_struct("Cond", QLR_TRY(value_form(*v.cond))))});
  else
    f.push_back({"cond", Content::none()});
  if (v.group) {
    std::vector<Content> groups;
    for (const auto& g : *v.group) groups.push_back(Content::newtype_struct("Group", QLR_TRY(idiom_to_form(g))));
    f.push_back({"group", Content::some(Content::newtype_struct("Groups", Content::seq(std::move(groups))))});
  } else {
    f.push_back({"group", Content::none()});
  }
  return Content::fields_struct("View", std::move(f));
}

R<View> df_read_view(const Content& c) {
  auto f = QLR_TRY(df_record(c, "View", kViewFields, {2, 3}));
  View v;
  v.expr = QLR_TRY(fields_from_form(*f[0]));
  for (const auto& t : QLR_TRY(df_list(*f[1]))) v.what.push_back(QLR_TRY(guarded_read(t)));
  // The wrappers are taken off on the way in: newtype_inner for Cond, df_list for Tables, while
  // the group node is handed to read_idioms as it stands. The condition and the group are the
  // optional members 2 and 3.
  if (const Content* x = df_present(f, 2)) v.cond = QLR_TRY(value_from_form(newtype_inner(*x)));
  if (const Content* x = df_present(f, 3)) v.group = QLR_TRY(read_idioms(*x));
  return v;
}

// ---------------------------------------------------------------- access methods

Content df_alg_key(const char* type, Algorithm alg, const std::string& key) {
  std::vector<ContentField> f;
  f.push_back({"alg", algorithm_form(alg)});
  f.push_back({"key", Content::text(key)});
  return Content::fields_struct(type, std::move(f));
}

Content df_jwt_access(const JwtAccess& j) {
  Content verify;
  // The verification is either a key with its algorithm or the url of a key set. Only the active
  // one is written, and the literal index 0 or 1 has to agree with kVerifyNames.
  if (j.verify.kind == JwtAccessVerify::Kind::Key) {
    verify = df_newtype("JwtAccessVerify", kVerifyNames, 0,
                        df_alg_key("JwtAccessVerifyKey", j.verify.key.alg, j.verify.key.key));
  } else {
    std::vector<ContentField> u;
    u.push_back({"url", Content::text(j.verify.jwks.url)});
    verify = df_newtype("JwtAccessVerify", kVerifyNames, 1, Content::fields_struct("JwtAccessVerifyJwks", std::move(u)));
  }
  std::vector<ContentField> f;
  f.push_back({"verify", std::move(verify)});
  f.push_back({"issue", j.issue ? Content::some(df_alg_key("JwtAccessIssue", j.issue->alg, j.issue->key))
                                : Content::none()});
  return Content::fields_struct("JwtAccess", std::move(f));
}

// verify is required and issue is optional. The kind read from verify decides which of the two
// record shapes is expected, so a Key variant holding a url fails on its missing alg.
R<JwtAccess> df_read_jwt_access(const Content& c) {
  auto f = QLR_TRY(df_record(c, "JwtAccess", kJwtAccessFields, {1}));
  JwtAccess j;
  auto v = QLR_TRY(platform::read_variant(*f[0], "JwtAccessVerify", kVerifyNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  j.verify.kind = static_cast<JwtAccessVerify::Kind>(v.index);
  if (j.verify.kind == JwtAccessVerify::Kind::Key) {
    auto k = QLR_TRY(df_record(p, "JwtAccessVerifyKey", kAlgKeyFields, {}));
    j.verify.key.alg = QLR_TRY(algorithm_from_form(*k[0]));
    j.verify.key.key = QLR_TRY(platform::read_text(*k[1]));
  } else {
    auto u = QLR_TRY(df_record(p, "JwtAccessVerifyJwks", kJwksFields, {}));
    j.verify.jwks.url = QLR_TRY(platform::read_text(*u[0]));
  }
  if (const Content* x = df_present(f, 1)) {
    auto k = QLR_TRY(df_record(*x, "JwtAccessIssue", kAlgKeyFields, {}));
    // The issuer is filled as a local and moved in once both members are read, so j.issue is set
    // only when alg and key are both there.
    JwtAccessIssue issue;
    issue.alg = QLR_TRY(algorithm_from_form(*k[0]));
    issue.key = QLR_TRY(platform::read_text(*k[1]));
    j.issue = std::move(issue);
  }
  return j;
}

// Embeds a complete JwtAccess, so a change to that record also changes every bearer access and,
// through its bearer member, a record access.
Content df_bearer_access(const BearerAccess& b) {
  std::vector<ContentField> f;
  f.push_back({"kind", df_unit("BearerAccessType", kBearerTypeNames, static_cast<size_t>(b.kind))});
  f.push_back({"subject", df_unit("BearerAccessSubject", kBearerSubjectNames, static_cast<size_t>(b.subject))});
  f.push_back({"jwt", df_jwt_access(b.jwt)});
  return Content::fields_struct("BearerAccess", std::move(f));
}

R<BearerAccess> df_read_bearer_access(const Content& c) {
  // All three members are required. kind and subject are bare variants, so df_unit_index refuses
  // them if they carry a payload.
  auto f = QLR_TRY(df_record(c, "BearerAccess", kBearerAccessFields, {}));
  BearerAccess b;
  b.kind = static_cast<BearerAccessType>(QLR_TRY(df_unit_index(*f[0], "BearerAccessType", kBearerTypeNames)));
  b.subject =
      static_cast<BearerAccessSubject>(QLR_TRY(df_unit_index(*f[1], "BearerAccessSubject", kBearerSubjectNames)));
  b.jwt = QLR_TRY(df_read_jwt_access(*f[2]));
  return b;
}

// The kind selects which member of AccessType is written; the rest of the object is ignored. A
// record access can hold signup and signin expressions and a bearer access, each optional, but it
// always has a jwt part.
R<Content> df_access_type(const AccessType& a) {
  const auto i = static_cast<size_t>(a.kind);
  switch (a.kind) {
    case AccessType::Kind::Record: {
      const RecordAccess& r = a.record;
      std::vector<ContentField> f;
      f.push_back({"signup", r.signup ? Content::some(QLR_TRY(value_form(*r.signup))) : Content::none()});
      f.push_back({"signin", r.signin ? Content::some(QLR_TRY(value_form(*r.signin))) : Content::none()});
      f.push_back({"jwt", df_jwt_access(r.jwt)});
      f.push_back({"bearer", r.bearer ? Content::some(df_bearer_access(*r.bearer)) : Content::none()});
      return df_newtype("AccessType", kAccessTypeNames, i, Content::fields_struct("RecordAccess", std::move(f)));
    }
    case AccessType::Kind::Jwt: return df_newtype("AccessType", kAccessTypeNames, i, df_jwt_access(a.jwt));
    case AccessType::Kind::Bearer: return df_newtype("AccessType", kAccessTypeNames, i, df_bearer_access(a.bearer));
  }
  // Follows the switch for a kind outside the three enumerators and yields a default Content. A
  // new access kind needs a case above and one in df_read_access_type.
  return Content();
}

R<AccessType> df_read_access_type(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "AccessType", kAccessTypeNames));
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  AccessType a;
  a.kind = static_cast<AccessType::Kind>(v.index);
  switch (a.kind) {
    case AccessType::Kind::Record: {
      // signup, signin and bearer may be missing, at positions 0, 1 and 3. jwt at position 2 is
      // required, so *f[2] needs no check while the bearer goes through df_present.
      auto f = QLR_TRY(df_record(p, "RecordAccess", kRecordAccessFields, {0, 1, 3}));
      a.record.signup = QLR_TRY(df_optional_value(f, 0));
      a.record.signin = QLR_TRY(df_optional_value(f, 1));
      a.record.jwt = QLR_TRY(df_read_jwt_access(*f[2]));
      if (const Content* x = df_present(f, 3)) a.record.bearer = QLR_TRY(df_read_bearer_access(*x));
      break;
    }
    case AccessType::Kind::Jwt: a.jwt = QLR_TRY(df_read_jwt_access(p)); break;
    case AccessType::Kind::Bearer: a.bearer = QLR_TRY(df_read_bearer_access(p)); break;
  }
  return a;
}

// ---------------------------------------------------------------- index kinds and analyzers

R<Content> df_index_kind(const Index& x) {
  const auto i = static_cast<size_t>(x.kind);
  std::vector<ContentField> f;
  switch (x.kind) {
    case Index::Kind::Idx:
    case Index::Kind::Uniq:
    case Index::Kind::Count: return df_unit("Index", kIndexKindNames, i);
    case Index::Kind::Search: {
      const SearchParams& s = x.search;
      f.push_back({"az", QLR_TRY(ident_form(s.az))});
      f.push_back({"hl", Content::boolean(s.hl)});
      f.push_back({"sc", scoring_form(s.sc)});
      f.push_back({"doc_ids_order", Content::u32(s.doc_ids_order)});
      f.push_back({"doc_lengths_order", Content::u32(s.doc_lengths_order)});
      f.push_back({"postings_order", Content::u32(s.postings_order)});
      f.push_back({"terms_order", Content::u32(s.terms_order)});
      f.push_back({"doc_ids_cache", Content::u32(s.doc_ids_cache)});
      f.push_back({"doc_lengths_cache", Content::u32(s.doc_lengths_cache)});
      f.push_back({"postings_cache", Content::u32(s.postings_cache)});
      f.push_back({"terms_cache", Content::u32(s.terms_cache)});
      return df_newtype("Index", kIndexKindNames, i, Content::fields_struct("SearchParams", std::move(f)));
    }
    case Index::Kind::MTree: {
      const MTreeParams& m = x.mtree;
      // The integer widths belong to the form: dimension and capacity are u16, the orders and
      // caches u32. The reader calls the read function of the same width for each of them.
      f.push_back({"dimension", Content::u16(m.dimension)});
      f.push_back({"distance", distance_form(m.distance)});
      f.push_back({"vector_type", df_unit("VectorType", kVectorTypeNames, static_cast<size_t>(m.vector_type))});
      f.push_back({"capacity", Content::u16(m.capacity)});
      f.push_back({"doc_ids_order", Content::u32(m.doc_ids_order)});
      f.push_back({"doc_ids_cache", Content::u32(m.doc_ids_cache)});
      f.push_back({"mtree_cache", Content::u32(m.mtree_cache)});
      return df_newtype("Index", kIndexKindNames, i, Content::fields_struct("MTreeParams", std::move(f)));
    }
    case Index::Kind::Hnsw: {
      const HnswParams& h = x.hnsw;
      f.push_back({"dimension", Content::u16(h.dimension)});
      f.push_back({"distance", distance_form(h.distance)});
      f.push_back({"vector_type", df_unit("VectorType", kVectorTypeNames, static_cast<size_t>(h.vector_type))});
      // m and m0 are single bytes, and ml is written as a number with number_to_content, which
      // read_number takes back. Widening one of them means changing the type in this line and the
      // read call together.
      f.push_back({"m", Content::u8(h.m)});
      f.push_back({"m0", Content::u8(h.m0)});
      f.push_back({"ef_construction", Content::u16(h.ef_construction)});
      f.push_back({"extend_candidates", Content::boolean(h.extend_candidates)});
      f.push_back({"keep_pruned_connections", Content::boolean(h.keep_pruned_connections)});
      f.push_back({"ml", number_to_content(h.ml)});
      return df_newtype("Index", kIndexKindNames, i, Content::fields_struct("HnswParams", std::move(f)));
    }
  }
  return Content();
}

R<VectorType> df_read_vector_type(const Content& c) {
  return static_cast<VectorType>(QLR_TRY(df_unit_index(c, "VectorType", kVectorTypeNames)));
}

R<Index> df_read_index_kind(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Index", kIndexKindNames));
  Index x;
  x.kind = static_cast<Index::Kind>(v.index);
  // The kinds without parameters leave early, after the check that they carry no payload. The
  // payload is taken below for the remaining three kinds.
  if (x.kind == Index::Kind::Idx || x.kind == Index::Kind::Uniq || x.kind == Index::Kind::Count) {
    QLR_TRY_VOID(platform::unit_payload(v));
    return x;
  }
  const Content& p = *QLR_TRY(platform::newtype_payload(v));
  if (x.kind == Index::Kind::Search) {
    auto f = QLR_TRY(df_record(p, "SearchParams", kSearchFields, {}));
    SearchParams& s = x.search;
    s.az = QLR_TRY(guarded_read(*f[0]));
    s.hl = QLR_TRY(df_bool(f, 1));
    s.sc = QLR_TRY(scoring_from_form(*f[2]));
    // Pairs each size with its member by position: sizes[0] is doc_ids_order at f[3] and sizes[7]
    // is terms_cache at f[10]. The pointers refer to members of the local x, so the loop fills the
    // result directly.
    uint32_t* sizes[] = {&s.doc_ids_order, &s.doc_lengths_order, &s.postings_order, &s.terms_order,
                         &s.doc_ids_cache, &s.doc_lengths_cache, &s.postings_cache, &s.terms_cache};
    for (size_t k = 0; k < 8; ++k) *sizes[k] = QLR_TRY(platform::read_u32(*f[3 + k]));
    return x;
  }
  // Every parameter of an M-tree index is required, because the optional list is empty. No default
  // is filled in for a missing capacity or cache size.
  if (x.kind == Index::Kind::MTree) {
    auto f = QLR_TRY(df_record(p, "MTreeParams", kMTreeFields, {}));
    MTreeParams& m = x.mtree;
    m.dimension = QLR_TRY(platform::read_u16(*f[0]));
    m.distance = QLR_TRY(read_distance(*f[1]));
    m.vector_type = QLR_TRY(df_read_vector_type(*f[2]));
    m.capacity = QLR_TRY(platform::read_u16(*f[3]));
    m.doc_ids_order = QLR_TRY(platform::read_u32(*f[4]));
    m.doc_ids_cache = QLR_TRY(platform::read_u32(*f[5]));
    m.mtree_cache = QLR_TRY(platform::read_u32(*f[6]));
    return x;
  }
  // Reached by what is left after the checks above, which is Hnsw. A further index kind with
  // parameters has to be handled before this point, or it would be read as an HnswParams record.
  auto f = QLR_TRY(df_record(p, "HnswParams", kHnswFields, {}));
  HnswParams& h = x.hnsw;
  h.dimension = QLR_TRY(platform::read_u16(*f[0]));
  h.distance = QLR_TRY(read_distance(*f[1]));
  h.vector_type = QLR_TRY(df_read_vector_type(*f[2]));
  h.m = QLR_TRY(platform::read_u8(*f[3]));
  h.m0 = QLR_TRY(platform::read_u8(*f[4]));
  h.ef_construction = QLR_TRY(platform::read_u16(*f[5]));
  h.extend_candidates = QLR_TRY(df_bool(f, 6));
  h.keep_pruned_connections = QLR_TRY(df_bool(f, 7));
  h.ml = QLR_TRY(read_number(*f[8]));
  return x;
}

// The payload depends on the filter: two u16 bounds for EdgeNgram and Ngram, a language for
// Snowball, a path for Mapper. The default branch covers Ascii, Lowercase and Uppercase; a new
// filter with parameters would also land there and lose them unless it gets its own case.
Content df_filter(const Filter& x) {
  const auto i = static_cast<size_t>(x.kind);
  switch (x.kind) {
    case Filter::Kind::EdgeNgram:
    case Filter::Kind::Ngram: return df_tuple("Filter", kFilterNames, i, {Content::u16(x.min), Content::u16(x.max)});
    case Filter::Kind::Snowball: return df_newtype("Filter", kFilterNames, i, language_form(x.language));
    case Filter::Kind::Mapper: return df_newtype("Filter", kFilterNames, i, Content::text(x.path));
    default: return df_unit("Filter", kFilterNames, i);
  }
}

// Mirrors df_filter case by case. Only the members that belong to the kind are set, so min and max
// of a Snowball filter keep their defaults.
R<Filter> df_read_filter(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Filter", kFilterNames));
  Filter x;
  x.kind = static_cast<Filter::Kind>(v.index);
  switch (x.kind) {
    case Filter::Kind::EdgeNgram:
    case Filter::Kind::Ngram: {
      // The name is looked up by index so that the shape text mentions EdgeNgram or Ngram,
      // whichever was actually read.
      auto items =
          QLR_TRY(platform::tuple_payload(v, 2, platform::tuple_variant_text("Filter", kFilterNames[v.index], 2)));
      x.min = QLR_TRY(platform::read_u16(items[0]));
      x.max = QLR_TRY(platform::read_u16(items[1]));
      break;
    }
    case Filter::Kind::Snowball: x.language = QLR_TRY(language_from_form(*QLR_TRY(platform::newtype_payload(v)))); break;
    case Filter::Kind::Mapper: x.path = QLR_TRY(platform::read_text(*QLR_TRY(platform::newtype_payload(v)))); break;
    default: QLR_TRY_VOID(platform::unit_payload(v)); break;
  }
  return x;
}

// ---------------------------------------------------------------- the DEFINE records

R<Content> df_optional_kind(const std::optional<Kind>& k) {
  if (!k) return Content::none();
  return Content::some(QLR_TRY(kind_to_content(*k)));
}

R<std::optional<Kind>> df_read_optional_kind(const FieldNodes& f, size_t i) {
  if (const Content* x = df_present(f, i)) return std::optional<Kind>(QLR_TRY(kind_from_content(*x)));
  return std::optional<Kind>();
}

// Writing side of df_optional_value. It serves the value, assert and default of a field, the
// authenticate clause of an access and the fallback of an API.
R<Content> df_optional_value_form(const std::optional<Value>& v) {
  if (!v) return Content::none();
  return Content::some(QLR_TRY(value_form(*v)));
}

// The arguments become a sequence of pairs of name and type in their declared order, which
// positional calls depend on. Since name, block, types and permissions can each fail to convert,
// the first failure ends the function and no partial record is returned.
R<Content> df_function(const DefineFunctionStatement& st) {
  std::vector<Content> args;
  for (const auto& [name, kind] : st.args) {
    Content arg = QLR_TRY(ident_form(name));
    Content type = QLR_TRY(kind_to_content(kind));
    args.push_back(Content::tuple({std::move(arg), std::move(type)}));
  }
  std::vector<ContentField> f;
  f.push_back({"name", QLR_TRY(ident_form(st.name))});
  f.push_back({"args", Content::seq(std::move(args))});
  f.push_back({"block", QLR_TRY(block_form(st.block))});
  f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
  f.push_back({"permissions", QLR_TRY(permission_form(st.permissions))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  f.push_back({"returns", QLR_TRY(df_optional_kind(st.returns))});
  f.push_back({"auth_limit", df_auth_limit(st.auth_limit)});
  return Content::fields_struct("DefineFunctionStatement", std::move(f));
}

R<DefineFunctionStatement> df_read_function(const Content& c) {
  // The comment at position 3 and the return type at position 7 may be missing. auth_limit at
  // position 8 is required, so a function record without it is refused rather than given a default
  // limit.
  auto f = QLR_TRY(df_record(c, "DefineFunctionStatement", kFunctionFields, {3, 7}));
  DefineFunctionStatement st;
  st.name = QLR_TRY(guarded_read(*f[0]));
  for (const auto& a : QLR_TRY(platform::read_list(*f[1]))) {
    auto pair = QLR_TRY(platform::read_tuple(a, 2));
    // The name is read before the call to emplace_back, so that a pair with two bad parts reports
    // the name first.
    std::string name = QLR_TRY(guarded_read(pair[0]));
    st.args.emplace_back(std::move(name), QLR_TRY(kind_from_content(pair[1])));
  }
  st.block = QLR_TRY(read_block(*f[2]));
  st.comment = QLR_TRY(df_comment(f, 3));
  st.permissions = QLR_TRY(permission_from_form(*f[4]));
  st.if_not_exists = QLR_TRY(df_bool(f, 5));
  st.overwrite = QLR_TRY(df_bool(f, 6));
  st.returns = QLR_TRY(df_read_optional_kind(f, 7));
  st.auth_limit = QLR_TRY(df_read_auth_limit(*f[8]));
  return st;
}

// Tokenizers and filters are optional lists. No list is written as none and an empty list as a
// present empty sequence, and the reader restores the same difference.
R<Content> df_analyzer(const DefineAnalyzerStatement& st) {
  std::vector<ContentField> f;
  f.push_back({"name", QLR_TRY(ident_form(st.name))});
  f.push_back({"function", st.function ? Content::some(QLR_TRY(ident_form(*st.function))) : Content::none()});
  if (st.tokenizers) {
    std::vector<Content> items;
    for (Tokenizer t : *st.tokenizers) items.push_back(df_unit("Tokenizer", kTokenizerNames, static_cast<size_t>(t)));
    f.push_back({"tokenizers", Content::some(Content::seq(std::move(items)))});
  } else {
    f.push_back({"tokenizers", Content::none()});
  }
  if (st.filters) {
    std::vector<Content> items;
    for (const Filter& x : *st.filters) items.push_back(df_filter(x));
    f.push_back({"filters", Content::some(Content::seq(std::move(items)))});
  } else {
    f.push_back({"filters", Content::none()});
  }
  f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  return Content::fields_struct("DefineAnalyzerStatement", std::move(f));
}

R<DefineAnalyzerStatement> df_read_analyzer(const Content& c) {
  auto f = QLR_TRY(df_record(c, "DefineAnalyzerStatement", kAnalyzerFields, {1, 2, 3, 4}));
  DefineAnalyzerStatement st;
  st.name = QLR_TRY(guarded_read(*f[0]));
  if (const Content* x = df_present(f, 1)) st.function = QLR_TRY(guarded_read(*x));
  if (const Content* x = df_present(f, 2)) {
    // The list is collected in a local and then moved into the optional. This way an empty
    // sequence still produces a present, empty list instead of leaving st.tokenizers unset.
    std::vector<Tokenizer> out;
    for (const auto& t : QLR_TRY(platform::read_list(*x)))
      out.push_back(static_cast<Tokenizer>(QLR_TRY(df_unit_index(t, "Tokenizer", kTokenizerNames))));
    st.tokenizers = std::move(out);
  }
  if (const Content* x = df_present(f, 3)) {
    std::vector<Filter> out;
    for (const auto& t : QLR_TRY(platform::read_list(*x))) out.push_back(QLR_TRY(df_read_filter(t)));
    st.filters = std::move(out);
  }
  st.comment = QLR_TRY(df_comment(f, 4));
  st.if_not_exists = QLR_TRY(df_bool(f, 5));
  st.overwrite = QLR_TRY(df_bool(f, 6));
  return st;
}

// A cache stamp is the bare uuid: its 16 bytes, no newtype around them.
Content df_stamp(const Uuid& u) {
  const auto& b = u.bytes();
  return Content::bytes(std::vector<uint8_t>(b.begin(), b.end()));
}

// Members are pushed in the order of kTableFields, in which kind and overwrite follow
// if_not_exists. The optional members id, view, changefeed and comment are written as none when
// unset, so the record always has fifteen members.
R<Content> df_table(const DefineTableStatement& st) {
  std::vector<ContentField> f;
  f.push_back({"id", st.id ? Content::some(Content::u32(*st.id)) : Content::none()});
  f.push_back({"name", QLR_TRY(ident_form(st.name))});
  f.push_back({"drop", Content::boolean(st.drop)});
  f.push_back({"full", Content::boolean(st.full)});
  f.push_back({"view", st.view ? Content::some(QLR_TRY(df_view(*st.view))) : Content::none()});
  f.push_back({"permissions", QLR_TRY(permissions_form(st.permissions))});
  f.push_back({"changefeed", st.changefeed ? Content::some(change_feed_form(*st.changefeed)) : Content::none()});
  f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"kind", QLR_TRY(table_type_form(st.kind))});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  f.push_back({"cache_fields_ts", df_stamp(st.cache_fields_ts)});
  f.push_back({"cache_events_ts", df_stamp(st.cache_events_ts)});
  f.push_back({"cache_tables_ts", df_stamp(st.cache_tables_ts)});
  f.push_back({"cache_indexes_ts", df_stamp(st.cache_indexes_ts)});
  return Content::fields_struct("DefineTableStatement", std::move(f));
}

R<DefineTableStatement> df_read_table(const Content& c) {
  // The positions 0, 4, 6 and 7 are id, view, changefeed and comment. The cache stamps are not
  // among them, so a table record must carry all four.
  auto f = QLR_TRY(df_record(c, "DefineTableStatement", kTableFields, {0, 4, 6, 7}));
  DefineTableStatement st;
  // The id stays empty when it is absent; no number is assigned while reading.
  if (const Content* x = df_present(f, 0)) st.id = QLR_TRY(platform::read_u32(*x));
  st.name = QLR_TRY(guarded_read(*f[1]));
  st.drop = QLR_TRY(df_bool(f, 2));
  st.full = QLR_TRY(df_bool(f, 3));
  if (const Content* x = df_present(f, 4)) st.view = QLR_TRY(df_read_view(*x));
  st.permissions = QLR_TRY(permissions_from_form(*f[5]));
  if (const Content* x = df_present(f, 6)) st.changefeed = QLR_TRY(df_read_change_feed(*x));
  st.comment = QLR_TRY(df_comment(f, 7));
  st.if_not_exists = QLR_TRY(df_bool(f, 8));
  st.kind = QLR_TRY(read_table_type(*f[9]));
  st.overwrite = QLR_TRY(df_bool(f, 10));
  st.cache_fields_ts = QLR_TRY(read_uuid(*f[11]));
  st.cache_events_ts = QLR_TRY(read_uuid(*f[12]));
  st.cache_tables_ts = QLR_TRY(read_uuid(*f[13]));
  st.cache_indexes_ts = QLR_TRY(read_uuid(*f[14]));
  return st;
}

R<Content> df_event(const DefineEventStatement& st) {
  std::vector<ContentField> f;
  f.push_back({"name", QLR_TRY(ident_form(st.name))});
  f.push_back({"what", QLR_TRY(ident_form(st.what))});
  f.push_back({"when", QLR_TRY(value_form(st.when))});
  // The actions of an event are wrapped in a Values struct. df_read_event uses df_list for this
  // member and so accepts the bare sequence as well.
  f.push_back({"then", Content::newtype_struct("Values", QLR_TRY(values_seq(st.then)))});
  f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  f.push_back({"auth_limit", df_auth_limit(st.auth_limit)});
  return Content::fields_struct("DefineEventStatement", std::move(f));
}

R<DefineEventStatement> df_read_event(const Content& c) {
  auto f = QLR_TRY(df_record(c, "DefineEventStatement", kEventFields, {4}));
  DefineEventStatement st;
  st.name = QLR_TRY(guarded_read(*f[0]));
  st.what = QLR_TRY(guarded_read(*f[1]));
  st.when = QLR_TRY(value_from_form(*f[2]));
  // The actions keep their order. The first one that cannot be read makes the whole event fail, so
  // an event never comes back with part of its actions.
  for (const auto& v : QLR_TRY(df_list(*f[3]))) st.then.push_back(QLR_TRY(value_from_form(v)));
  st.comment = QLR_TRY(df_comment(f, 4));
  st.if_not_exists = QLR_TRY(df_bool(f, 5));
  st.overwrite = QLR_TRY(df_bool(f, 6));
  st.auth_limit = QLR_TRY(df_read_auth_limit(*f[7]));
  return st;
}

// The name is written as an idiom and not as an identifier, because a field can be a path into
// nested data; what is the plain identifier next to it. default_value goes out under the name
// default.
R<Content> df_field(const DefineFieldStatement& st) {
  std::vector<ContentField> f;
  f.push_back({"name", QLR_TRY(idiom_to_form(st.name))});
  f.push_back({"what", QLR_TRY(ident_form(st.what))});
  f.push_back({"flex", Content::boolean(st.flex)});
  f.push_back({"kind", QLR_TRY(df_optional_kind(st.kind))});
  f.push_back({"readonly", Content::boolean(st.readonly)});
  f.push_back({"value", QLR_TRY(df_optional_value_form(st.value))});
  f.push_back({"assert", QLR_TRY(df_optional_value_form(st.assert))});
  f.push_back({"default", QLR_TRY(df_optional_value_form(st.default_value))});
  f.push_back({"permissions", QLR_TRY(permissions_form(st.permissions))});
  f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  f.push_back({"reference", st.reference ? Content::some(QLR_TRY(df_reference(*st.reference))) : Content::none()});
  f.push_back({"default_always", Content::boolean(st.default_always)});
  f.push_back({"auth_limit", df_auth_limit(st.auth_limit)});
  return Content::fields_struct("DefineFieldStatement", std::move(f));
}

R<DefineFieldStatement> df_read_field(const Content& c) {
  // The optional positions are kind, value, assert, default, comment and reference. The four
  // flags, the permissions and auth_limit have to be present.
  auto f = QLR_TRY(df_record(c, "DefineFieldStatement", kFieldFields, {3, 5, 6, 7, 9, 12}));
  DefineFieldStatement st;
  st.name = QLR_TRY(idiom_from_form(*f[0]));
  st.what = QLR_TRY(guarded_read(*f[1]));
  st.flex = QLR_TRY(df_bool(f, 2));
  st.kind = QLR_TRY(df_read_optional_kind(f, 3));
  st.readonly = QLR_TRY(df_bool(f, 4));
  st.value = QLR_TRY(df_optional_value(f, 5));
  st.assert = QLR_TRY(df_optional_value(f, 6));
  st.default_value = QLR_TRY(df_optional_value(f, 7));
  st.permissions = QLR_TRY(permissions_from_form(*f[8]));
  st.comment = QLR_TRY(df_comment(f, 9));
  st.if_not_exists = QLR_TRY(df_bool(f, 10));
  st.overwrite = QLR_TRY(df_bool(f, 11));
  // Only a present reference is parsed; otherwise st.reference stays empty, which df_field writes
  // back as none.
  if (const Content* x = df_present(f, 12)) st.reference = QLR_TRY(df_read_reference(*x));
  st.default_always = QLR_TRY(df_bool(f, 13));
  st.auth_limit = QLR_TRY(df_read_auth_limit(*f[14]));
  return st;
}

// The columns are written as a list of idioms inside an Idioms struct, in the given order. The
// index kind nests its own variant, so its parameters are found under index and not beside the
// name.
R<Content> df_index(const DefineIndexStatement& st) {
  std::vector<Content> cols;
  for (const auto& i : st.cols) cols.push_back(QLR_TRY(idiom_to_form(i)));
  std::vector<ContentField> f;
  f.push_back({"name", QLR_TRY(ident_form(st.name))});
  f.push_back({"what", QLR_TRY(ident_form(st.what))});
  f.push_back({"cols", Content::newtype_struct("Idioms", Content::seq(std::move(cols)))});
  f.push_back({"index", QLR_TRY(df_index_kind(st.index))});
  f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  f.push_back({"concurrently", Content::boolean(st.concurrently)});
  f.push_back({"defer", Content::boolean(st.defer)});
  return Content::fields_struct("DefineIndexStatement", std::move(f));
}

R<DefineIndexStatement> df_read_index(const Content& c) {
  // Only the comment may be missing. Since concurrently and defer are required as well, a record
  // written without them does not read as an index with both switched off.
  auto f = QLR_TRY(df_record(c, "DefineIndexStatement", kIndexFields, {4}));
  DefineIndexStatement st;
  st.name = QLR_TRY(guarded_read(*f[0]));
  st.what = QLR_TRY(guarded_read(*f[1]));
  for (const auto& i : QLR_TRY(df_list(*f[2]))) st.cols.push_back(QLR_TRY(idiom_from_form(i)));
  st.index = QLR_TRY(df_read_index_kind(*f[3]));
  st.comment = QLR_TRY(df_comment(f, 4));
  st.if_not_exists = QLR_TRY(df_bool(f, 5));
  st.overwrite = QLR_TRY(df_bool(f, 6));
  st.concurrently = QLR_TRY(df_bool(f, 7));
  st.defer = QLR_TRY(df_bool(f, 8));
  return st;
}

// The roles are identifiers here, unlike the numbered roles in auth_form, so a role name is kept
// as text. hash and code are written as plain text exactly as the statement holds them.
R<Content> df_user(const DefineUserStatement& st) {
  std::vector<Content> roles;
  for (const auto& r : st.roles) roles.push_back(QLR_TRY(ident_form(r)));
  std::vector<ContentField> f;
  f.push_back({"name", QLR_TRY(ident_form(st.name))});
  f.push_back({"base", base_form(st.base)});
  f.push_back({"hash", Content::text(st.hash)});
  f.push_back({"code", Content::text(st.code)});
  f.push_back({"roles", Content::seq(std::move(roles))});
  f.push_back({"duration", df_user_duration(st.duration)});
  f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  return Content::fields_struct("DefineUserStatement", std::move(f));
}

R<DefineUserStatement> df_read_user(const Content& c) {
  auto f = QLR_TRY(df_record(c, "DefineUserStatement", kUserFields, {6}));
  DefineUserStatement st;
  st.name = QLR_TRY(guarded_read(*f[0]));
  st.base = QLR_TRY(read_base(*f[1]));
  st.hash = QLR_TRY(platform::read_text(*f[2]));
  st.code = QLR_TRY(platform::read_text(*f[3]));
  // The list is emptied first so that roles a default-constructed statement may start with do not
  // mix with those from the form. A form with an empty list therefore gives a user without roles.
  st.roles.clear();
  for (const auto& r : QLR_TRY(platform::read_list(*f[4]))) st.roles.push_back(QLR_TRY(guarded_read(r)));
  st.duration = QLR_TRY(df_read_user_duration(*f[5]));
  st.comment = QLR_TRY(df_comment(f, 6));
  st.if_not_exists = QLR_TRY(df_bool(f, 7));
  st.overwrite = QLR_TRY(df_bool(f, 8));
  return st;
}

// The nested access type decides the shape below kind, while authenticate and duration belong to
// the statement and are the same for all kinds. An unset duration is still written as a record
// whose members are none.
R<Content> df_access(const DefineAccessStatement& st) {
  std::vector<ContentField> f;
  f.push_back({"name", QLR_TRY(ident_form(st.name))});
  f.push_back({"base", base_form(st.base)});
  f.push_back({"kind", QLR_TRY(df_access_type(st.kind))});
  f.push_back({"authenticate", QLR_TRY(df_optional_value_form(st.authenticate))});
  f.push_back({"duration", df_access_duration(st.duration)});
  f.push_back({"comment", QLR_TRY(comment_form(st.comment))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  return Content::fields_struct("DefineAccessStatement", std::move(f));
}

R<DefineAccessStatement> df_read_access(const Content& c) {
  // authenticate and comment are the optional members, at positions 3 and 5. The duration record
  // itself is required, although each duration inside it may be missing.
  auto f = QLR_TRY(df_record(c, "DefineAccessStatement", kAccessFields, {3, 5}));
  DefineAccessStatement st;
  st.name = QLR_TRY(guarded_read(*f[0]));
  st.base = QLR_TRY(read_base(*f[1]));
  st.kind = QLR_TRY(df_read_access_type(*f[2]));
  st.authenticate = QLR_TRY(df_optional_value(f, 3));
  st.duration = QLR_TRY(df_read_access_duration(*f[4]));
  st.comment = QLR_TRY(df_comment(f, 5));
  st.if_not_exists = QLR_TRY(df_bool(f, 6));
  st.overwrite = QLR_TRY(df_bool(f, 7));
  return st;
}

// The inner variant carries the whole configuration; this record adds just the two flags. It has
// no name and no comment member.
R<Content> df_config(const DefineConfigStatement& st) {
  std::vector<ContentField> f;
  f.push_back({"inner", QLR_TRY(df_config_inner(st.inner))});
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  return Content::fields_struct("DefineConfigStatement", std::move(f));
}

R<DefineConfigStatement> df_read_config(const Content& c) {
  auto f = QLR_TRY(df_record(c, "DefineConfigStatement", kConfigFields, {}));
  DefineConfigStatement st;
  st.inner = QLR_TRY(df_read_config_inner(*f[0]));
  st.if_not_exists = QLR_TRY(df_bool(f, 1));
  st.overwrite = QLR_TRY(df_bool(f, 2));
  return st;
}

// The actions are converted before the record is started, so a failing action is reported ahead of
// a failing path. fallback and config are written as none when unset.
R<Content> df_api(const DefineApiStatement& st) {
  std::vector<Content> actions;
  for (const auto& a : st.actions) actions.push_back(QLR_TRY(df_api_action(a)));
  std::vector<ContentField> f;
  f.push_back({"if_not_exists", Content::boolean(st.if_not_exists)});
  f.push_back({"overwrite", Content::boolean(st.overwrite)});
  f.push_back({"path", QLR_TRY(value_form(st.path))});
  f.push_back({"actions", Content::seq(std::move(actions))});
  f.push_back({"fallback", QLR_TRY(df_optional_value_form(st.fallback))});
  f.push_back({"config", QLR_TRY(df_optional_api_config(st.config))});
  return Content::fields_struct("DefineApiStatement", std::move(f));
}

R<DefineApiStatement> df_read_api(const Content& c) {
  // Positions 4 and 5, fallback and config, are optional. The config here belongs to the whole
  // statement; each action can have its own, read by df_read_api_action.
  auto f = QLR_TRY(df_record(c, "DefineApiStatement", kApiFields, {4, 5}));
  DefineApiStatement st;
  st.if_not_exists = QLR_TRY(df_bool(f, 0));
  st.overwrite = QLR_TRY(df_bool(f, 1));
  st.path = QLR_TRY(value_from_form(*f[2]));
  for (const auto& a : QLR_TRY(platform::read_list(*f[3]))) st.actions.push_back(QLR_TRY(df_read_api_action(a)));
  st.fallback = QLR_TRY(df_optional_value(f, 4));
  st.config = QLR_TRY(df_read_optional_api_config(f, 5));
  return st;
}

// Turns the result of a typed reader into a DefineStatement. A failure passes through with its
// message; a success is moved into a shared pointer to const, so copies of the statement can share
// the record and cannot change it through that pointer.
template <class T>
R<DefineStatement> df_boxed(R<T> record) {
  if (!record) return fail(std::move(record).error());
  return DefineStatement(std::make_shared<const T>(std::move(*record)));
}

}  // namespace define_form_impl


DefineFormNode define_record_form(const DefineStatement& d) {
  // The written index comes from the body variant while the case below is chosen by d.kind(). The
  // two have to correspond, because get must return the record type of that case and the reader
  // turns the index back into a DefineKind.
  const size_t i = d.body.index();
  platform::Content record;
  switch (d.kind()) {
    case DefineKind::Function: record = QLR_TRY(define_form_impl::df_function(*d.get<DefineFunctionStatement>())); break;
    case DefineKind::Analyzer: record = QLR_TRY(define_form_impl::df_analyzer(*d.get<DefineAnalyzerStatement>())); break;
    case DefineKind::Table: record = QLR_TRY(define_form_impl::df_table(*d.get<DefineTableStatement>())); break;
    case DefineKind::Event: record = QLR_TRY(define_form_impl::df_event(*d.get<DefineEventStatement>())); break;
    case DefineKind::Field: record = QLR_TRY(define_form_impl::df_field(*d.get<DefineFieldStatement>())); break;
    case DefineKind::Index: record = QLR_TRY(define_form_impl::df_index(*d.get<DefineIndexStatement>())); break;
    case DefineKind::User: record = QLR_TRY(define_form_impl::df_user(*d.get<DefineUserStatement>())); break;
    case DefineKind::Access: record = QLR_TRY(define_form_impl::df_access(*d.get<DefineAccessStatement>())); break;
    case DefineKind::Config: record = QLR_TRY(define_form_impl::df_config(*d.get<DefineConfigStatement>())); break;
    case DefineKind::Api: record = QLR_TRY(define_form_impl::df_api(*d.get<DefineApiStatement>())); break;
    // Reached by the kinds without a case above, such as Param. Callers get an error rather than
    // an empty record.
    default: return fail(std::string("the statement Define has no generic form"));
  }
  return define_form_impl::df_newtype("DefineStatement", define_form_impl::kDefineKindNames, i, std::move(record));
}

// Expects the variant to be opened already: index is its position in kDefineKindNames and record
// its payload. Each case reads the typed record and boxes it with df_boxed. An index without a
// case fails with the same text as on the writing side.
DefineFormOf<DefineStatement> define_record_from_form(uint32_t index, const platform::Content& record) {
  switch (static_cast<DefineKind>(index)) {
    case DefineKind::Function: return define_form_impl::df_boxed(define_form_impl::df_read_function(record));
    case DefineKind::Analyzer: return define_form_impl::df_boxed(define_form_impl::df_read_analyzer(record));
    case DefineKind::Table: return define_form_impl::df_boxed(define_form_impl::df_read_table(record));
    case DefineKind::Event: return define_form_impl::df_boxed(define_form_impl::df_read_event(record));
    case DefineKind::Field: return define_form_impl::df_boxed(define_form_impl::df_read_field(record));
    case DefineKind::Index: return define_form_impl::df_boxed(define_form_impl::df_read_index(record));
    case DefineKind::User: return define_form_impl::df_boxed(define_form_impl::df_read_user(record));
    case DefineKind::Access: return define_form_impl::df_boxed(define_form_impl::df_read_access(record));
    case DefineKind::Config: return define_form_impl::df_boxed(define_form_impl::df_read_config(record));
    case DefineKind::Api: return define_form_impl::df_boxed(define_form_impl::df_read_api(record));
    default: return fail(std::string("the statement Define has no generic form"));
  }
}

// Writes a nested record, Auth with the single member actor, which in turn holds the resource and
// the roles. The roles keep their order, and an actor without roles gets an empty sequence.
DefineFormNode auth_form(const Auth& a) {
  std::vector<platform::Content> roles;
  roles.reserve(a.roles.size());
  for (Role r : a.roles) roles.push_back(role_form(static_cast<uint8_t>(r)));
  std::vector<platform::ContentField> actor;
  actor.push_back({"res", define_form_impl::df_resource(a.res)});
  actor.push_back({"roles", platform::Content::seq(std::move(roles))});
  std::vector<platform::ContentField> f;
  f.push_back({"actor", platform::Content::fields_struct("Actor", std::move(actor))});
  return platform::Content::fields_struct("Auth", std::move(f));
}

DefineFormOf<Auth> auth_from_form(const platform::Content& c) {
  // Both records are read with an empty optional list, so actor, res and roles must all be
  // present; a missing roles member is an error, not an empty role list. An error in the outer
  // record is reported before the inner one is opened.
  auto f = QLR_TRY(define_form_impl::df_record(c, "Auth", define_form_impl::kAuthFields, {}));
  auto actor = QLR_TRY(define_form_impl::df_record(*f[0], "Actor", define_form_impl::kActorFields, {}));
  Auth a;
  a.res = QLR_TRY(define_form_impl::df_read_resource(*actor[0]));
  for (const auto& r : QLR_TRY(platform::read_list(*actor[1])))
    a.roles.push_back(static_cast<Role>(QLR_TRY(role_from_form(r))));
  return a;
}

// From here on, thin public entry points to the helpers of define_form_impl. The level, resource
// and auth limit writers cannot fail and return a Content directly, whereas the writers that
// contain expressions, identifiers or permissions return a result that has to be checked.
platform::Content level_form(const Level& l) { return define_form_impl::df_level(l); }
DefineFormOf<Level> level_from_form(const platform::Content& c) { return define_form_impl::df_read_level(c); }
platform::Content resource_form(const Resource& r) { return define_form_impl::df_resource(r); }
DefineFormOf<Resource> resource_from_form(const platform::Content& c) { return define_form_impl::df_read_resource(c); }
platform::Content auth_limit_form(const AuthLimit& a) { return define_form_impl::df_auth_limit(a); }
DefineFormOf<AuthLimit> auth_limit_from_form(const platform::Content& c) { return define_form_impl::df_read_auth_limit(c); }
DefineFormNode api_action_form(const ApiAction& a) { return define_form_impl::df_api_action(a); }
DefineFormOf<ApiAction> api_action_from_form(const platform::Content& c) { return define_form_impl::df_read_api_action(c); }
DefineFormNode api_config_form(const ApiConfig& a) { return define_form_impl::df_api_config(a); }
DefineFormOf<ApiConfig> api_config_from_form(const platform::Content& c) { return define_form_impl::df_read_api_config(c); }
// Durations of an access, change feeds and references have only their reading half exposed in this
// group; they are written as part of the statement records above.
DefineFormOf<AccessDuration> access_duration_from_form(const platform::Content& c) {
  return define_form_impl::df_read_access_duration(c);
}
DefineFormOf<ChangeFeed> change_feed_from_form(const platform::Content& c) { return define_form_impl::df_read_change_feed(c); }
DefineFormOf<Reference> reference_from_form(const platform::Content& c) { return define_form_impl::df_read_reference(c); }
DefineFormNode access_type_form(const AccessType& a) { return define_form_impl::df_access_type(a); }
DefineFormOf<AccessType> access_type_from_form(const platform::Content& c) { return define_form_impl::df_read_access_type(c); }
// Handles the index kind by itself, without the surrounding statement: name, columns and flags are
// not part of this form.
DefineFormNode index_kind_form(const Index& i) { return define_form_impl::df_index_kind(i); }
DefineFormOf<Index> index_kind_from_form(const platform::Content& c) { return define_form_impl::df_read_index_kind(c); }

}  // namespace qlr::engine::sql
