/*
 * Stores and restores the statements that query and change records. Every writer emits the newest
 * layout, while the readers accept older ones by testing the revision before each field that was
 * added later. Some of those fields were inserted in the middle of the record, so each test has to
 * stay at the field's own position. Clauses common to several statements go through small shared
 * helpers, which keeps their tags and order the same wherever they appear.
 */
#include "engine/sql/stored/stored_stmt_data.h"

#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/stored/stored_clauses.h"
#include "engine/sql/stored/stored_cond.h"
#include "engine/sql/stored/stored_fields.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// The list has its own revision byte ahead of the count, which the reader checks before trusting
// the count that follows.
RevisionResult<void> write_idioms(const Idioms& list, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, list.size());
  for (const Idiom& i : list) QLR_TRY_VOID(Stored<Idiom>::write(i, out));
  return {};
}

RevisionResult<Idioms> read_idioms(Source& in) {
  QLR_TRY(read_revision(in, "Idioms", 1, 1));
  // Each idiom is taken to need at least two bytes, the figure read_count gets for judging the
  // count before memory is reserved for it.
  const size_t n = QLR_TRY(read_count(in, 2));
  Idioms list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) list.push_back(QLR_TRY(Stored<Idiom>::read(in)));
  return list;
}

// OUTPUT is written by a free function and not a Stored codec, hence a tag helper of its own. An
// absent clause is the tag alone.
RevisionResult<void> write_opt_output(const std::optional<Output>& o, Sink& out) {
  write_option_tag(out, o.has_value());
  if (o) return write_output(*o, out);
  return {};
}

// `o` is left as it is when the tag is absent, so it has to start out empty.
RevisionResult<void> read_opt_output(Source& in, std::optional<Output>& o) {
  if (QLR_TRY(read_option_tag(in))) o = QLR_TRY(read_output(in));
  return {};
}

RevisionResult<void> write_opt_fetchs(const std::optional<Fetchs>& f, Sink& out) {
  write_option_tag(out, f.has_value());
  if (f) return write_fetchs(*f, out);
  return {};
}

// Counterpart of write_opt_fetchs; an absent tag changes nothing in `f`.
RevisionResult<void> read_opt_fetchs(Source& in, std::optional<Fetchs>& f) {
  if (QLR_TRY(read_option_tag(in))) f = QLR_TRY(read_fetchs(in));
  return {};
}

// UPDATE and UPSERT share their nine fields; only the revisions that
// brought `only` and the WITH and EXPLAIN clauses differ.
template <class S>
RevisionResult<void> write_update_like(const S& s, uint8_t revision, Sink& out) {
  // The caller supplies its own current revision, since the same layout is revision 3 of UPDATE
  // and revision 2 of UPSERT. A field added here changes both statements and needs both numbers
  // raised.
  out.push_back(revision);
  write_bool(out, s.only);
  QLR_TRY_VOID(write_values(s.what, out));
  QLR_TRY_VOID(write_optional(s.with, out));
  QLR_TRY_VOID(write_optional(s.data, out));
  QLR_TRY_VOID(write_optional(s.cond, out));
  QLR_TRY_VOID(write_opt_output(s.output, out));
  QLR_TRY_VOID(write_optional(s.timeout, out));
  write_bool(out, s.parallel);
  return write_optional(s.explain, out);
}

// The caller translates its revision into two flags, so this code needs no knowledge of either
// numbering. WITH and EXPLAIN share a flag because they arrived together, though they sit at
// different places in the record.
template <class S>
RevisionResult<S> read_update_like(Source& in, bool has_only, bool has_with) {
  S s;
  if (has_only) s.only = QLR_TRY(read_bool(in));
  s.what = QLR_TRY(read_values(in));
  if (has_with) QLR_TRY_VOID(read_optional(in, s.with));
  QLR_TRY_VOID(read_optional(in, s.data));
  QLR_TRY_VOID(read_optional(in, s.cond));
  QLR_TRY_VOID(read_opt_output(in, s.output));
  QLR_TRY_VOID(read_optional(in, s.timeout));
  s.parallel = QLR_TRY(read_bool(in));
  // EXPLAIN closes the record. In layouts without it, `parallel` is the last byte, and reading on
  // would run into the next record.
  if (has_with) QLR_TRY_VOID(read_optional(in, s.explain));
  return s;
}

}  // namespace

RevisionResult<void> Stored<SelectStatement>::write(const SelectStatement& s, Sink& out) {
  // Revision 4 changed how ORDER is encoded; the additions of revisions 2 and 3 are plain flags.
  // The reader has to follow the order of the writes below field by field.
  out.push_back(4);
  QLR_TRY_VOID(Stored<Fields>::write(s.expr, out));
  // OMIT is tagged by hand because its list is written by write_idioms, a local helper without a
  // Stored codec.
  write_option_tag(out, s.omit.has_value());
  if (s.omit) QLR_TRY_VOID(write_idioms(*s.omit, out));
  write_bool(out, s.only);
  QLR_TRY_VOID(write_values(s.what, out));
  QLR_TRY_VOID(write_optional(s.with, out));
  QLR_TRY_VOID(write_optional(s.cond, out));
  QLR_TRY_VOID(write_optional(s.split, out));
  QLR_TRY_VOID(write_optional(s.group, out));
  write_option_tag(out, s.order.has_value());
  if (s.order) QLR_TRY_VOID(write_ordering(*s.order, out));
  QLR_TRY_VOID(write_optional(s.limit, out));
  QLR_TRY_VOID(write_optional(s.start, out));
  QLR_TRY_VOID(write_opt_fetchs(s.fetch, out));
  QLR_TRY_VOID(write_optional(s.version, out));
  QLR_TRY_VOID(write_optional(s.timeout, out));
  write_bool(out, s.parallel);
  QLR_TRY_VOID(write_optional(s.explain, out));
  write_bool(out, s.tempfiles);
  return {};
}

RevisionResult<SelectStatement> Stored<SelectStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "SelectStatement", 1, 4));
  SelectStatement s;
  s.expr = QLR_TRY(Stored<Fields>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.omit = QLR_TRY(read_idioms(in));
  // Inserted between OMIT and the targets in revision 2, so for revision 1 the targets follow OMIT
  // directly.
  if (revision >= 2) s.only = QLR_TRY(read_bool(in));
  s.what = QLR_TRY(read_values(in));
  QLR_TRY_VOID(read_optional(in, s.with));
  QLR_TRY_VOID(read_optional(in, s.cond));
  QLR_TRY_VOID(read_optional(in, s.split));
  QLR_TRY_VOID(read_optional(in, s.group));
  // The tag is the same in all revisions, but the content is not: up to revision 3 it is the old
  // list of orders, which read_old_orders turns into the current type. A revision 2 record, for
  // instance, has `only`, takes the old path here and ends after EXPLAIN.
  if (QLR_TRY(read_option_tag(in))) s.order = revision >= 4 ? QLR_TRY(read_ordering(in)) : QLR_TRY(read_old_orders(in));
  QLR_TRY_VOID(read_optional(in, s.limit));
  QLR_TRY_VOID(read_optional(in, s.start));
  QLR_TRY_VOID(read_opt_fetchs(in, s.fetch));
  QLR_TRY_VOID(read_optional(in, s.version));
  QLR_TRY_VOID(read_optional(in, s.timeout));
  s.parallel = QLR_TRY(read_bool(in));
  QLR_TRY_VOID(read_optional(in, s.explain));
  // The last field since revision 3; earlier records end at EXPLAIN and leave it at its default.
  if (revision >= 3) s.tempfiles = QLR_TRY(read_bool(in));
  return s;
}

RevisionResult<void> Stored<CreateStatement>::write(const CreateStatement& s, Sink& out) {
  out.push_back(3);
  write_bool(out, s.only);
  QLR_TRY_VOID(write_values(s.what, out));
  QLR_TRY_VOID(write_optional(s.data, out));
  QLR_TRY_VOID(write_opt_output(s.output, out));
  QLR_TRY_VOID(write_optional(s.timeout, out));
  write_bool(out, s.parallel);
  // VERSION was appended by revision 3, and the reader takes it under the same condition.
  return write_optional(s.version, out);
}

RevisionResult<CreateStatement> Stored<CreateStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "CreateStatement", 1, 3));
  CreateStatement s;
  // This flag was put at the front of the record in revision 2, so a revision 1 record starts with
  // its targets.
  if (revision >= 2) s.only = QLR_TRY(read_bool(in));
  s.what = QLR_TRY(read_values(in));
  QLR_TRY_VOID(read_optional(in, s.data));
  QLR_TRY_VOID(read_opt_output(in, s.output));
  QLR_TRY_VOID(read_optional(in, s.timeout));
  s.parallel = QLR_TRY(read_bool(in));
  if (revision >= 3) QLR_TRY_VOID(read_optional(in, s.version));
  return s;
}

RevisionResult<void> Stored<UpdateStatement>::write(const UpdateStatement& s, Sink& out) {
  return write_update_like(s, 3, out);
}

RevisionResult<UpdateStatement> Stored<UpdateStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "UpdateStatement", 1, 3));
  // Revision 1 yields false and false, revision 2 true and false, revision 3 true and true.
  return read_update_like<UpdateStatement>(in, revision >= 2, revision >= 3);
}

RevisionResult<void> Stored<UpsertStatement>::write(const UpsertStatement& s, Sink& out) {
  return write_update_like(s, 2, out);
}

RevisionResult<UpsertStatement> Stored<UpsertStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "UpsertStatement", 1, 2));
  // `only` is passed as true because even revision 1 of UPSERT has it. Its revision 2 therefore
  // matches revision 3 of UPDATE.
  return read_update_like<UpsertStatement>(in, true, revision >= 2);
}

RevisionResult<void> Stored<DeleteStatement>::write(const DeleteStatement& s, Sink& out) {
  // Close to the UPDATE layout but without a data clause, so it does not use the shared helper.
  out.push_back(3);
  write_bool(out, s.only);
  QLR_TRY_VOID(write_values(s.what, out));
  QLR_TRY_VOID(write_optional(s.with, out));
  QLR_TRY_VOID(write_optional(s.cond, out));
  QLR_TRY_VOID(write_opt_output(s.output, out));
  QLR_TRY_VOID(write_optional(s.timeout, out));
  write_bool(out, s.parallel);
  return write_optional(s.explain, out);
}

RevisionResult<DeleteStatement> Stored<DeleteStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DeleteStatement", 1, 3));
  DeleteStatement s;
  if (revision >= 2) s.only = QLR_TRY(read_bool(in));
  s.what = QLR_TRY(read_values(in));
  // WITH and EXPLAIN both came with revision 3, one in the middle and one at the end, so the
  // revision is tested twice.
  if (revision >= 3) QLR_TRY_VOID(read_optional(in, s.with));
  QLR_TRY_VOID(read_optional(in, s.cond));
  QLR_TRY_VOID(read_opt_output(in, s.output));
  QLR_TRY_VOID(read_optional(in, s.timeout));
  s.parallel = QLR_TRY(read_bool(in));
  if (revision >= 3) QLR_TRY_VOID(read_optional(in, s.explain));
  return s;
}

RevisionResult<void> Stored<InsertStatement>::write(const InsertStatement& s, Sink& out) {
  out.push_back(3);
  // The target is optional and tagged, whereas the data that follows is mandatory and has no tag.
  QLR_TRY_VOID(write_optional(s.into, out));
  QLR_TRY_VOID(Stored<Data>::write(s.data, out));
  write_bool(out, s.ignore);
  QLR_TRY_VOID(write_optional(s.update, out));
  QLR_TRY_VOID(write_opt_output(s.output, out));
  QLR_TRY_VOID(write_optional(s.timeout, out));
  write_bool(out, s.parallel);
  write_bool(out, s.relation);
  return write_optional(s.version, out);
}

RevisionResult<InsertStatement> Stored<InsertStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "InsertStatement", 1, 3));
  InsertStatement s;
  QLR_TRY_VOID(read_optional(in, s.into));
  s.data = QLR_TRY(Stored<Data>::read(in));
  s.ignore = QLR_TRY(read_bool(in));
  QLR_TRY_VOID(read_optional(in, s.update));
  QLR_TRY_VOID(read_opt_output(in, s.output));
  QLR_TRY_VOID(read_optional(in, s.timeout));
  s.parallel = QLR_TRY(read_bool(in));
  // `relation` and the version were appended one revision at a time: revision 1 ends at
  // `parallel`, revision 2 at `relation`, and revision 3 at the version.
  if (revision >= 2) s.relation = QLR_TRY(read_bool(in));
  if (revision >= 3) QLR_TRY_VOID(read_optional(in, s.version));
  return s;
}

RevisionResult<void> Stored<RelateStatement>::write(const RelateStatement& s, Sink& out) {
  out.push_back(2);
  write_bool(out, s.only);
  QLR_TRY_VOID(Stored<Value>::write(s.kind, out));
  QLR_TRY_VOID(Stored<Value>::write(s.from, out));
  // Here `with` is a mandatory Value stored without a tag, unlike the optional clause of the same
  // name in SELECT, UPDATE and DELETE.
  QLR_TRY_VOID(Stored<Value>::write(s.with, out));
  write_bool(out, s.uniq);
  QLR_TRY_VOID(write_optional(s.data, out));
  QLR_TRY_VOID(write_opt_output(s.output, out));
  QLR_TRY_VOID(write_optional(s.timeout, out));
  write_bool(out, s.parallel);
  return {};
}

RevisionResult<RelateStatement> Stored<RelateStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RelateStatement", 1, 2));
  RelateStatement s;
  // The sole difference between the two revisions. It stands before the three values, so skipping
  // it wrongly would shift everything after it.
  if (revision >= 2) s.only = QLR_TRY(read_bool(in));
  s.kind = QLR_TRY(Stored<Value>::read(in));
  s.from = QLR_TRY(Stored<Value>::read(in));
  s.with = QLR_TRY(Stored<Value>::read(in));
  s.uniq = QLR_TRY(read_bool(in));
  QLR_TRY_VOID(read_optional(in, s.data));
  QLR_TRY_VOID(read_opt_output(in, s.output));
  QLR_TRY_VOID(read_optional(in, s.timeout));
  s.parallel = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
