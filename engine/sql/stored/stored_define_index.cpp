/*
 * Serialises index definitions and index removals and reads them back. A definition names the
 * index and its table-side target, then lists the indexed columns as idioms, then holds the index
 * kind as a nested record. Four flags close the record, and each revision after the first added
 * one of them, so their order on disk is also the order in which they were introduced.
 */
#include "engine/sql/stored/stored_define_index.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_index_kind.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {
// An idiom record is at least its revision and its part count.
constexpr size_t kMinIdiomBytes = 2;
}  // namespace

RevisionResult<void> Stored<DefineIndexStatement>::write(const DefineIndexStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  write_ident(out, s.what);
  // Read checks this as the "Idioms" revision and accepts only 1. It versions the column list, not
  // the statement.
  out.push_back(1);  // the Idioms record
  varint_write_u64(out, s.cols.size());
  // Columns are written in the order of cols and appended in that order by read, so their sequence
  // survives the round trip.
  for (const Idiom& col : s.cols) QLR_TRY_VOID(Stored<Idiom>::write(col, out));
  QLR_TRY_VOID(Stored<Index>::write(s.index, out));
  write_option_tag(out, s.comment.has_value());
  if (s.comment) write_strand(out, *s.comment);
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  write_bool(out, s.concurrently);
  write_bool(out, s.defer);
  return {};
}

RevisionResult<DefineIndexStatement> Stored<DefineIndexStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineIndexStatement", 1, current_revision));
  DefineIndexStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.what = QLR_TRY(read_ident(in));
  QLR_TRY(read_revision(in, "Idioms", 1, 1));
  // Two bytes is the least an idiom can take, so a count of 4 needs at least 8 bytes.
  const size_t cols = QLR_TRY(read_count(in, kMinIdiomBytes));
  for (size_t i = 0; i < cols; ++i) s.cols.push_back(QLR_TRY(Stored<Idiom>::read(in)));
  s.index = QLR_TRY(Stored<Index>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.comment = QLR_TRY(read_strand(in));
  // For a revision 3 record the first two tests pass and the last two do not, so concurrently and
  // defer are left untouched. A further flag belongs after defer, under a new revision.
  if (revision >= 2) s.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 3) s.overwrite = QLR_TRY(read_bool(in));
  if (revision >= 4) s.concurrently = QLR_TRY(read_bool(in));
  if (revision >= 5) s.defer = QLR_TRY(read_bool(in));
  return s;
}

RevisionResult<void> Stored<RemoveIndexStatement>::write(const RemoveIndexStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  write_ident(out, s.what);
  write_bool(out, s.if_exists);
  return {};
}

RevisionResult<RemoveIndexStatement> Stored<RemoveIndexStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveIndexStatement", 1, current_revision));
  RemoveIndexStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.what = QLR_TRY(read_ident(in));
  // Revision 1 ends after what.
  if (revision >= 2) s.if_exists = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
