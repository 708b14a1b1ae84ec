/*
 * Encodes a queued change as consecutive fields and decodes it again; no field names are written,
 * so both directions must keep the same order: revision, old values, new values, id.
 */
#include "engine/idx/build/appending.h"

#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::idx::build {

namespace {

sql::RevisionResult<void> write_values(sql::Sink& out, const std::optional<std::vector<sql::Value>>& values) {
  // Absent and empty lists stay distinct: nullopt writes the tag alone, an empty vector the tag
  // and a count of 0.
  sql::write_option_tag(out, values.has_value());
  if (!values) return {};
  sql::varint_write_u64(out, values->size());
  for (const auto& v : *values) QLR_TRY_VOID(sql::Stored<sql::Value>::write(v, out));
  return {};
}

sql::RevisionResult<std::optional<std::vector<sql::Value>>> read_values(sql::Source& in) {
  const bool present = QLR_TRY(sql::read_option_tag(in));
  if (!present) return std::optional<std::vector<sql::Value>>();
  const size_t n = QLR_TRY(sql::read_count(in));
  std::vector<sql::Value> out;
  // A value that fails to decode ends the read, and the partial list is dropped.
  for (size_t i = 0; i < n; ++i) out.push_back(QLR_TRY(sql::Stored<sql::Value>::read(in)));
  return std::optional<std::vector<sql::Value>>(std::move(out));
}

}  // namespace

sql::RevisionResult<std::vector<uint8_t>> write_appending(const Appending& a) {
  sql::Sink out;
  // Must agree with the revision bounds read_appending passes to read_revision.
  sql::varint_write_u64(out, 1);
  QLR_TRY_VOID(write_values(out, a.old_values));
  QLR_TRY_VOID(write_values(out, a.new_values));
  QLR_TRY_VOID(sql::Stored<sql::Id>::write(a.id, out));
  return out;
}

sql::RevisionResult<Appending> read_appending(sql::Source& in) {
  QLR_TRY(sql::read_revision(in, "Appending", 1, 1));
  Appending a;
  a.old_values = QLR_TRY(read_values(in));
  a.new_values = QLR_TRY(read_values(in));
  a.id = QLR_TRY(sql::Stored<sql::Id>::read(in));
  return a;
}

}  // namespace qlr::engine::idx::build
