/*
 * Writes and reads the nested records behind DEFINE CONFIG: the statement wraps a ConfigInner,
 * which holds either table and function lists or an ApiConfig. Each nested record goes through its
 * own Stored specialization and so carries its own revision, and all readers advance one shared
 * Source. The bytes neither name fields nor let a reader skip them, so a write and its read must
 * change together. The first failure ends the whole read or write.
 */
#include "engine/sql/stored/stored_config.h"

#include "engine/sql/stored/stored_permission.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

// read_variant takes these as exclusive limits, so each must name its enum's last enumerator: one
// added after it would be written by its index but refused on reading. The index is the
// enumerator's numeric value, so reordering an enum would change what stored bytes mean.
constexpr uint32_t kTablesKinds = variants_through(TablesConfig::Kind::Exclude);
constexpr uint32_t kFunctionsKinds = variants_through(FunctionsConfig::Kind::Exclude);
constexpr uint32_t kConfigInnerKinds = variants_through(ConfigInner::Kind::Api);

// Smallest stored element: a revision and an empty text.
constexpr size_t kMinRecordBytes = 2;

}  // namespace

RevisionResult<void> Stored<TableConfig>::write(const TableConfig& t, Sink& out) {
  out.push_back(1);
  write_text(out, t.name);
  return {};
}

RevisionResult<TableConfig> Stored<TableConfig>::read(Source& in) {
  QLR_TRY(read_revision(in, "TableConfig", 1, 1));
  return TableConfig{QLR_TRY(read_text(in))};
}

RevisionResult<void> Stored<TablesConfig>::write(const TablesConfig& t, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(t.kind));
  // Only these two kinds carry a list; names held under another kind are not stored. Include of
  // one table "ab" is 01, the kind index, count 01, then the TableConfig record 01 02 61 62.
  if (t.kind == TablesConfig::Kind::Include || t.kind == TablesConfig::Kind::Exclude) {
    varint_write_u64(out, t.tables.size());
    for (const auto& table : t.tables) QLR_TRY_VOID(Stored<TableConfig>::write(table, out));
  }
  return {};
}

RevisionResult<TablesConfig> Stored<TablesConfig>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "TablesConfig", 1, 1));
  TablesConfig t;
  t.kind = static_cast<TablesConfig::Kind>(QLR_TRY(read_variant(in, "TablesConfig", revision, kTablesKinds)));
  if (t.kind == TablesConfig::Kind::Include || t.kind == TablesConfig::Kind::Exclude) {
    // The minimum element size lets read_count weigh the count against the input left, which keeps
    // reserve from acting on a damaged count. A count of zero gives an empty list under the same
    // kind.
    const size_t n = QLR_TRY(read_count(in, kMinRecordBytes));
    t.tables.reserve(n);
    for (size_t i = 0; i < n; ++i) t.tables.push_back(QLR_TRY(Stored<TableConfig>::read(in)));
  }
  return t;
}

RevisionResult<void> Stored<FunctionsConfig>::write(const FunctionsConfig& f, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(f.kind));
  if (f.kind == FunctionsConfig::Kind::Include || f.kind == FunctionsConfig::Kind::Exclude) {
    varint_write_u64(out, f.functions.size());
    for (const auto& name : f.functions) write_ident(out, name);
  }
  return {};
}

RevisionResult<FunctionsConfig> Stored<FunctionsConfig>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "FunctionsConfig", 1, 1));
  FunctionsConfig f;
  f.kind =
      static_cast<FunctionsConfig::Kind>(QLR_TRY(read_variant(in, "FunctionsConfig", revision, kFunctionsKinds)));
  // This test must match the one in write: skipping a list that was written would leave its count
  // to be read as the field that follows the record.
  if (f.kind == FunctionsConfig::Kind::Include || f.kind == FunctionsConfig::Kind::Exclude) {
    const size_t n = QLR_TRY(read_count(in, kMinRecordBytes));
    f.functions.reserve(n);
    for (size_t i = 0; i < n; ++i) f.functions.push_back(QLR_TRY(read_ident(in)));
  }
  return f;
}

RevisionResult<void> Stored<GraphQLConfig>::write(const GraphQLConfig& g, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(Stored<TablesConfig>::write(g.tables, out));
  return Stored<FunctionsConfig>::write(g.functions, out);
}

RevisionResult<GraphQLConfig> Stored<GraphQLConfig>::read(Source& in) {
  QLR_TRY(read_revision(in, "GraphQLConfig", 1, 1));
  GraphQLConfig g;
  g.tables = QLR_TRY(Stored<TablesConfig>::read(in));
  g.functions = QLR_TRY(Stored<FunctionsConfig>::read(in));
  return g;
}

RevisionResult<void> Stored<RequestMiddleware>::write(const RequestMiddleware& m, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, m.size());
  for (const auto& entry : m) {
    // An entry has no revision of its own, so a change to its fields needs a new RequestMiddleware
    // revision.
    write_text(out, entry.name);
    varint_write_u64(out, entry.args.size());
    // A failed argument returns with the earlier bytes still in `out`; encode_stored_record drops
    // its buffer in that case.
    for (const auto& arg : entry.args) QLR_TRY_VOID(Stored<Value>::write(arg, out));
  }
  return {};
}

RevisionResult<RequestMiddleware> Stored<RequestMiddleware>::read(Source& in) {
  QLR_TRY(read_revision(in, "RequestMiddleware", 1, 1));
  // An entry is at least an empty name and an argument count.
  const size_t n = QLR_TRY(read_count(in, 2));
  RequestMiddleware m;
  m.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Middleware entry;
    entry.name = QLR_TRY(read_text(in));
    const size_t args = QLR_TRY(read_count(in, kMinRecordBytes));
    entry.args.reserve(args);
    for (size_t j = 0; j < args; ++j) entry.args.push_back(QLR_TRY(Stored<Value>::read(in)));
    m.push_back(std::move(entry));
  }
  return m;
}

RevisionResult<void> Stored<ApiConfig>::write(const ApiConfig& c, Sink& out) {
  out.push_back(1);
  // Each tag is written even when its part is absent, so an ApiConfig with neither part is 01 00
  // 00.
  write_option_tag(out, c.middleware.has_value());
  if (c.middleware) QLR_TRY_VOID(Stored<RequestMiddleware>::write(*c.middleware, out));
  write_option_tag(out, c.permissions.has_value());
  if (c.permissions) QLR_TRY_VOID(Stored<Permission>::write(*c.permissions, out));
  return {};
}

RevisionResult<ApiConfig> Stored<ApiConfig>::read(Source& in) {
  QLR_TRY(read_revision(in, "ApiConfig", 1, 1));
  ApiConfig c;
  if (QLR_TRY(read_option_tag(in))) c.middleware = QLR_TRY(Stored<RequestMiddleware>::read(in));
  if (QLR_TRY(read_option_tag(in))) c.permissions = QLR_TRY(Stored<Permission>::read(in));
  return c;
}

RevisionResult<void> Stored<ConfigInner>::write(const ConfigInner& c, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(c.kind));
  if (c.kind == ConfigInner::Kind::GraphQL) return Stored<GraphQLConfig>::write(c.graphql, out);
  // Every kind but GraphQL takes this path, as in read; a third kind would need its own branch in
  // both.
  return Stored<ApiConfig>::write(c.api, out);
}

RevisionResult<ConfigInner> Stored<ConfigInner>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "ConfigInner", 1, 1));
  ConfigInner c;
  c.kind = static_cast<ConfigInner::Kind>(QLR_TRY(read_variant(in, "ConfigInner", revision, kConfigInnerKinds)));
  if (c.kind == ConfigInner::Kind::GraphQL) {
    c.graphql = QLR_TRY(Stored<GraphQLConfig>::read(in));
  } else {
    c.api = QLR_TRY(Stored<ApiConfig>::read(in));
  }
  return c;
}

RevisionResult<void> Stored<DefineConfigStatement>::write(const DefineConfigStatement& s, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(Stored<ConfigInner>::write(s.inner, out));
  // The flags follow an inner record of varying length, so read can reach them only after decoding
  // all of ConfigInner.
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  return {};
}

RevisionResult<DefineConfigStatement> Stored<DefineConfigStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "DefineConfigStatement", 1, 1));
  DefineConfigStatement s;
  s.inner = QLR_TRY(Stored<ConfigInner>::read(in));
  s.if_not_exists = QLR_TRY(read_bool(in));
  s.overwrite = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
