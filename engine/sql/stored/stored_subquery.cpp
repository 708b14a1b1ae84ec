/*
 * Turns a parenthesised subquery into bytes and back: a revision, the index of its kind, then the
 * payload that kind selects. The Value kind goes through the Value codec and the other kinds
 * through the boxed statement helpers. One macro list feeds the arms of both switches, so writer
 * and reader agree on the statement type behind a tag.
 */
#include "engine/sql/stored/stored_subquery.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_boxed_statement.h"
#include "engine/sql/stored/stored_stmt_admin.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "engine/sql/stored/stored_stmt_data.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/subquery.h"

namespace qlr::engine::sql {

namespace {

// Each revision only appended variants: Rebuild came with 2, Upsert with 3
// and Alter with 4.
constexpr uint16_t kSubqueryRevision = Stored<Subquery>::current_revision;
// Indexed by revision; slot 0 is a filler, as read accepts revisions from 1 up. Revision 1 allows
// 11 kinds, indexes 0 to 10, so index 11 is valid from revision 2 on.
constexpr uint32_t kSubqueryVariants[] = {0, 11, 12, 13, 14};
static_assert(kSubqueryVariants[kSubqueryRevision] == kSubqueryKindCount);

}  // namespace

// One arm per subquery kind but Value: the statement type it holds.
#define QLR_SUBQUERY_STATEMENTS(X)                                                                  \
  X(Ifelse, IfelseStatement) X(Output, OutputStatement) X(Select, SelectStatement)                  \
  X(Create, CreateStatement) X(Update, UpdateStatement) X(Delete, DeleteStatement)                  \
  X(Relate, RelateStatement) X(Insert, InsertStatement) X(Define, DefineStatement)                  \
  X(Remove, RemoveStatement) X(Rebuild, RebuildStatement) X(Upsert, UpsertStatement)                \
  X(Alter, AlterStatement)

RevisionResult<void> Stored<Subquery>::write(const Subquery& s, Sink& out) {
  using K = Subquery::Kind;
  const size_t start = out.size();
  out.push_back(kSubqueryRevision);
  out.push_back(static_cast<uint8_t>(s.kind));
  RevisionResult<void> written;
  switch (s.kind) {
    case K::Value:
      written = Stored<Value>::write(s.value, out);
      break;
#define QLR_WRITE_ARM(tag, type)                                         \
  case K::tag:                                                           \
    written = write_boxed_statement<type>(s.statement, out, "subquery"); \
    break;
      QLR_SUBQUERY_STATEMENTS(QLR_WRITE_ARM)
#undef QLR_WRITE_ARM
  }
  // Cuts out back to its size on entry, so a statement that fails halfway leaves neither its own
  // bytes nor the revision and kind before it.
  if (!written) out.resize(start);
  return written;
}

RevisionResult<Subquery> Stored<Subquery>::read(Source& in) {
  using K = Subquery::Kind;
  const uint16_t revision = QLR_TRY(read_revision(in, "Subquery", 1, kSubqueryRevision));
  Subquery s;
  // The table lookup relies on the revision having been checked just above; a number over 4 would
  // index past the end of the table.
  s.kind = static_cast<K>(QLR_TRY(read_variant(in, "Subquery", revision, kSubqueryVariants[revision])));
  switch (s.kind) {
    case K::Value:
      s.value = QLR_TRY(Stored<Value>::read(in));
      break;
#define QLR_READ_ARM(tag, type)                              \
  case K::tag:                                               \
    s.statement = QLR_TRY(read_boxed_statement<type>(in));   \
    break;
      QLR_SUBQUERY_STATEMENTS(QLR_READ_ARM)
#undef QLR_READ_ARM
  }
  return s;
}

#undef QLR_SUBQUERY_STATEMENTS

}  // namespace qlr::engine::sql
