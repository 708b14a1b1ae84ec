/*
 * Builds change-feed records, shows them as values and moves them to and from their stored bytes.
 * The kind decides which fields a mutation carries, and the factories, the writer and the reader
 * have to agree on that. The stored fields follow one another in a fixed order, so a change to
 * write_revisioned() needs the same change in read_revisioned().
 */
#include "engine/kvs/table_mutation.h"

#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/stored/stored_operation.h"
#include "engine/sql/stored/stored_value.h"
#include "platform/env.h"

namespace qlr::engine::kvs {

using sql::RevisionError;
using sql::RevisionResult;
using sql::Value;

namespace {

constexpr uint16_t kMutationRevision = 2;
constexpr uint32_t kRevision1Kinds = 3;
// Taken from the last kind, whose index is 4, so five kinds are readable. A kind added after it
// has to take its place here, or the reader will not count it.
constexpr uint32_t kRevision2Kinds = static_cast<uint32_t>(TableMutation::Kind::RemoveWithPrevious) + 1;

// Read at every use, so that a change of the environment shows at once.
bool live_query_feature() {
  const std::optional<std::string> v = platform::env_get("VELDRINDB_CHANGE_FEED_LIVE_QUERIES");
  if (!v) return false;
  std::string_view t = *v;
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  // A blank value has to leave before substr, which throws on a start past the end. For " true\n"
  // first is 1 and the last kept character is at 4, giving length 4 and "true"; "TRUE" and "1" do
  // not count.
  const size_t first = t.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return false;
  t = t.substr(first, t.find_last_not_of(kSpace) - first + 1);
  return t == "true";
}

Value single(std::string key, Value v) {
  sql::Object o;
  o.insert(std::move(key), std::move(v));
  return Value(std::move(o));
}

}  // namespace

TableMutation TableMutation::write(sql::Thing id, Value value) {
  TableMutation m;
  m.kind = Kind::Write;
  m.id = std::move(id);
  m.value = std::move(value);
  return m;
}

TableMutation TableMutation::remove(sql::Thing id) {
  TableMutation m;
  m.kind = Kind::Remove;
  m.id = std::move(id);
  return m;
}

TableMutation TableMutation::define_table(const sql::DefineTableStatement& definition) {
  TableMutation m;
  m.kind = Kind::DefineTable;
  // The statement is copied, so later changes to the caller's object do not reach the recorded
  // mutation.
  m.definition = std::make_shared<const sql::DefineTableStatement>(definition);
  return m;
}

TableMutation TableMutation::write_with_patch(sql::Thing id, Value value, std::vector<sql::Operation> patches) {
  TableMutation m;
  m.kind = Kind::WriteWithPatch;
  m.id = std::move(id);
  m.value = std::move(value);
  m.patches = std::move(patches);
  return m;
}

TableMutation TableMutation::remove_with_previous(sql::Thing id, Value previous) {
  TableMutation m;
  m.kind = Kind::RemoveWithPrevious;
  m.id = std::move(id);
  m.value = std::move(previous);
  return m;
}

Value TableMutation::to_value() const {
  switch (kind) {
    case Kind::Write: return single(live_query_feature() ? "create" : "update", value);
    case Kind::Remove:
    // The previous record is stored but not shown, so both kinds of removal look the same to a
    // reader of the feed.
    case Kind::RemoveWithPrevious: return single("delete", single("id", Value(id)));
    case Kind::DefineTable: {
      sql::Object o;
      if (definition && definition->id) o.insert("id", Value(static_cast<long long>(*definition->id)));
      // A missing definition shows here as an empty name, whereas write_revisioned() refuses to
      // store it.
      o.insert("name", Value::strand(definition ? definition->name : std::string()));
      return single("define_table", Value(std::move(o)));
    }
    case Kind::WriteWithPatch: {
      sql::Object o;
      o.insert("current", value);
      // Here "update" holds the patch operations, not the record as it does for a plain write; the
      // record is under "current". The environment switch has no effect on this form.
      o.insert("update", sql::Operation::list_to_value(patches));
      return Value(std::move(o));
    }
  }
  return Value();
}

RevisionResult<void> TableMutation::write_revisioned(sql::Sink& out) const {
  sql::varint_write_u64(out, kMutationRevision);
  out.push_back(static_cast<uint8_t>(kind));
  // A table definition is the whole payload: it names no record.
  if (kind == Kind::DefineTable) {
    // The revision and kind are in the sink by now, so a failure leaves a partial record there.
    if (!definition) return fail(RevisionError::serialize("a DEFINE TABLE mutation without its definition"));
    return sql::Stored<sql::DefineTableStatement>::write(*definition, out);
  }
  QLR_TRY_VOID(sql::Stored<sql::Thing>::write(id, out));
  if (kind == Kind::Remove) return {};
  QLR_TRY_VOID(sql::Stored<Value>::write(value, out));
  // Write and RemoveWithPrevious end with the value; only WriteWithPatch goes on with a count and
  // its operations.
  if (kind != Kind::WriteWithPatch) return {};
  sql::varint_write_u64(out, patches.size());
  for (const sql::Operation& op : patches) QLR_TRY_VOID(sql::Stored<sql::Operation>::write(op, out));
  return {};
}

RevisionResult<TableMutation> TableMutation::read_revisioned(sql::Source& in) {
  const uint16_t revision = QLR_TRY(sql::read_revision(in, "TableMutation", 1, kMutationRevision));
  // The bound depends on the revision: index 3, WriteWithPatch, is accepted under revision 2 but
  // not under revision 1. The cast to Kind below relies on this bound.
  const uint32_t index =
      QLR_TRY(sql::read_variant(in, "TableMutation", revision, revision == 1 ? kRevision1Kinds : kRevision2Kinds));
  TableMutation m;
  m.kind = static_cast<Kind>(index);
  if (m.kind == Kind::DefineTable) {
    m.definition =
        std::make_shared<const sql::DefineTableStatement>(QLR_TRY(sql::Stored<sql::DefineTableStatement>::read(in)));
    return m;
  }
  m.id = QLR_TRY(sql::Stored<sql::Thing>::read(in));
  if (m.kind == Kind::Remove) return m;
  m.value = QLR_TRY(sql::Stored<Value>::read(in));
  if (m.kind != Kind::WriteWithPatch) return m;
  const size_t count = QLR_TRY(sql::read_count(in, 3));
  for (size_t i = 0; i < count; ++i) m.patches.push_back(QLR_TRY(sql::Stored<sql::Operation>::read(in)));
  return m;
}

RevisionResult<void> TableMutations::write_revisioned(sql::Sink& out) const {
  // This revision covers only the table name and the list. Each mutation carries its own, so one
  // entry may hold mutations of either revision.
  sql::varint_write_u64(out, 1);
  sql::write_text(out, tb);
  sql::varint_write_u64(out, mutations.size());
  for (const TableMutation& m : mutations) QLR_TRY_VOID(m.write_revisioned(out));
  return {};
}

RevisionResult<TableMutations> TableMutations::read_revisioned(sql::Source& in) {
  QLR_TRY(sql::read_revision(in, "TableMutations", 1, 1));
  TableMutations out;
  out.tb = QLR_TRY(sql::read_text(in));
  const size_t count = QLR_TRY(sql::read_count(in, 2));
  for (size_t i = 0; i < count; ++i) out.mutations.push_back(QLR_TRY(TableMutation::read_revisioned(in)));
  return out;
}

Value DatabaseChanges::to_value() const {
  sql::Array out;
  for (const TableMutations& t : tables)
    for (const TableMutation& m : t.mutations) out.push_back(m.to_value());
  return Value(std::move(out));
}

Value ChangeRecord::to_value() const {
  uint64_t n = 0;
  // The first two bytes are skipped and the other eight fill the 64 bits exactly, high byte first.
  // For counter 5 the bytes read are 00 00 00 00 00 05 00 00, so n is 5 << 16, or 327680. A stamp
  // whose third byte is 80 hex or more shows as negative after the signed cast.
  for (size_t i = 2; i < Versionstamp::kSize; ++i) n = (n << 8) | versionstamp.bytes()[i];
  sql::Object o;
  o.insert("changes", changes.to_value());
  o.insert("versionstamp", Value(static_cast<long long>(static_cast<int64_t>(n))));
  return Value(std::move(o));
}

}  // namespace qlr::engine::kvs
