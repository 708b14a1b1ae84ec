/*
 * Writes and reads a view definition as one record, field after field, so write and read must keep
 * the same order: projection, tables, condition, grouping. The last two are optional and each
 * follows an option tag. The view itself holds a bare condition value and bare idioms, so both
 * directions convert to or from the clause types whose codecs they use.
 */
#include "engine/sql/stored/stored_view.h"

#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_cond.h"
#include "engine/sql/stored/stored_fields.h"
#include "engine/sql/stored/stored_function.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {

namespace {

// A view keeps its grouping as bare idioms; the stored form is the GROUP BY
// record's.
Groups groups_of(const std::vector<Idiom>& idioms) {
  Groups g;
  for (const Idiom& i : idioms) g.list.push_back(Group{i});
  return g;
}

}  // namespace

RevisionResult<void> Stored<View>::write(const View& v, Sink& out) {
  out.push_back(current_revision);
  QLR_TRY_VOID(Stored<Fields>::write(v.expr, out));
  write_tables(v.what, out);
  // The tag goes out even without a condition, because the reader takes a tag here before it looks
  // for the grouping.
  write_option_tag(out, v.cond.has_value());
  if (v.cond) QLR_TRY_VOID(Stored<Cond>::write(Cond{*v.cond}, out));
  // A grouping that is present but empty still writes tag and record, which keeps it distinct from
  // no grouping.
  write_option_tag(out, v.group.has_value());
  if (v.group) QLR_TRY_VOID(Stored<Groups>::write(groups_of(*v.group), out));
  return {};
}

RevisionResult<View> Stored<View>::read(Source& in) {
  QLR_TRY(read_revision(in, "View", 1, 1));
  View v;
  v.expr = QLR_TRY(Stored<Fields>::read(in));
  v.what = QLR_TRY(read_tables(in));
  if (QLR_TRY(read_option_tag(in))) v.cond = QLR_TRY(Stored<Cond>::read(in)).value;
  if (QLR_TRY(read_option_tag(in))) v.group = idioms_of(QLR_TRY(Stored<Groups>::read(in)));
  return v;
}

RevisionResult<void> write_optional_view(const std::optional<View>& v, Sink& out) {
  write_option_tag(out, v.has_value());
  if (v) return Stored<View>::write(*v, out);
  return {};
}

RevisionResult<std::optional<View>> read_optional_view(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<View>{};
  return std::optional<View>{QLR_TRY(Stored<View>::read(in))};
}

}  // namespace qlr::engine::sql
