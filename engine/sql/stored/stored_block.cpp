/*
 * Encodes a block as a counted run of entries, and each entry as a head naming its kind followed
 * by a value or a statement's own record. One list macro generates the statement arms of both the
 * write and the read switch, so the two stay matched. Older entry revisions share this layout and
 * differ only in how many kinds they may name.
 */
#include "engine/sql/stored/stored_block.h"

#include "engine/sql/syntax/block.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_boxed_statement.h"
#include "engine/sql/stored/stored_continue.h"
#include "engine/sql/stored/stored_stmt_admin.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "engine/sql/stored/stored_stmt_data.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// Variant counts of each entry revision: Rebuild came with 2, Upsert with
// 3 and Alter with 4.
constexpr uint32_t kEntryVariants[] = {0, 16, 17, 18, 19};

}  // namespace

RevisionResult<void> Stored<Block>::write(const Block& b, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, b.entries.size());
  for (const Entry& e : b.entries) QLR_TRY_VOID(Stored<Entry>::write(e, out));
  return {};
}

RevisionResult<Block> Stored<Block>::read(Source& in) {
  QLR_TRY(read_revision(in, "Block", 1, 1));
  // A CONTINUE entry takes three bytes (entry revision, kind, statement revision), which is the
  // minimum used to bound the count.
  const size_t n = QLR_TRY(read_count(in, 3));
  Block b;
  b.entries.reserve(n);
  for (size_t i = 0; i < n; ++i) b.entries.push_back(QLR_TRY(Stored<Entry>::read(in)));
  return b;
}

// One arm per entry kind: the statement type it holds, or `none` for a
// value entry.
#define QLR_ENTRY_STATEMENTS(X)                                                               \
  X(Set, SetStatement) X(Ifelse, IfelseStatement) X(Select, SelectStatement)                  \
  X(Create, CreateStatement) X(Update, UpdateStatement) X(Delete, DeleteStatement)            \
  X(Relate, RelateStatement) X(Insert, InsertStatement) X(Output, OutputStatement)            \
  X(Define, DefineStatement) X(Remove, RemoveStatement) X(Throw, ThrowStatement)              \
  X(Break, BreakStatement) X(Foreach, ForeachStatement) X(Rebuild, RebuildStatement)          \
  X(Upsert, UpsertStatement) X(Alter, AlterStatement)

RevisionResult<void> Stored<Entry>::write(const Entry& e, Sink& out) {
  using K = Entry::Kind;
  const size_t start = out.size();
  out.push_back(4);
  out.push_back(static_cast<uint8_t>(e.kind));
  RevisionResult<void> written;
  switch (e.kind) {
    case K::Value:
      written = Stored<Value>::write(e.value, out);
      break;
    case K::Continue:
      out.push_back(1);  // CONTINUE is its revision alone
      break;
// The shared node must hold exactly the type the tag names; a null or different statement makes
// write_boxed_statement return a serialize error.
#define QLR_WRITE_ARM(tag, type)                                      \
  case K::tag:                                                        \
    written = write_boxed_statement<type>(e.statement, out, "entry"); \
    break;
      QLR_ENTRY_STATEMENTS(QLR_WRITE_ARM)
#undef QLR_WRITE_ARM
  }
  // A statement that does not match its kind is noticed only after the head is out, so a failed
  // entry is cut back to where it began. The block's count and its earlier entries stay in the
  // sink.
  if (!written) out.resize(start);
  return written;
}

RevisionResult<Entry> Stored<Entry>::read(Source& in) {
  using K = Entry::Kind;
  const uint16_t revision = QLR_TRY(read_revision(in, "Entry", 1, 4));
  // The revision is already known to be 1 to 4, so the index stays inside the table and slot 0 is
  // never used. At revision 2 the limit is 17: index 16 is accepted and 17 is refused.
  const auto kind = static_cast<K>(QLR_TRY(read_variant(in, "Entry", revision, kEntryVariants[revision])));
  switch (kind) {
    case K::Value:
      return Entry(QLR_TRY(Stored<Value>::read(in)));
    case K::Continue: {
      ContinueStatement c = QLR_TRY(Stored<ContinueStatement>::read(in));
      // Wrapped the same way as in read_boxed_statement, so a CONTINUE entry that was read has a
      // statement node, although write does not look at one.
      return Entry(kind, std::make_shared<const Statement>(Box<ContinueStatement>(std::make_shared<const ContinueStatement>(c))));
    }
#define QLR_READ_ARM(tag, type) \
  case K::tag:                  \
    return Entry(kind, QLR_TRY(read_boxed_statement<type>(in)));
      QLR_ENTRY_STATEMENTS(QLR_READ_ARM)
#undef QLR_READ_ARM
  }
  return Entry();
}

#undef QLR_ENTRY_STATEMENTS

}  // namespace qlr::engine::sql
