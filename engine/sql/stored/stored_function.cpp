/*
 * Turns reference lists, futures and table lists into bytes and back. Each writer puts a revision
 * byte first, then a count or a nested record, and its reader takes the same fields in the same
 * order, so a change on one side must be made on both. Failures in nested idiom or block records
 * pass straight up to the caller.
 */
#include "engine/sql/stored/stored_function.h"

#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/stored/stored_block.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/syntax_nodes.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<Refs>::write(const Refs& r, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, r.entries.size());
  // Table and path are independent options, so an entry has two tags even when both are absent; an
  // entry with only a table is tag, table, tag.
  for (const auto& [table, path] : r.entries) {
    write_option_tag(out, table.has_value());
    if (table) write_table(out, *table);
    write_option_tag(out, path.has_value());
    if (path) QLR_TRY_VOID(Stored<Idiom>::write(*path, out));
  }
  return {};
}

RevisionResult<Refs> Stored<Refs>::read(Source& in) {
  QLR_TRY(read_revision(in, "Refs", 1, 1));
  // The 2 equals the smallest entry, two option tags with nothing after them.
  const size_t n = QLR_TRY(read_count(in, 2));
  Refs r;
  r.entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::optional<std::string> table;
    if (QLR_TRY(read_option_tag(in))) table = QLR_TRY(read_table(in));
    std::optional<Idiom> path;
    if (QLR_TRY(read_option_tag(in))) path = QLR_TRY(Stored<Idiom>::read(in));
    r.entries.emplace_back(std::move(table), std::move(path));
  }
  return r;
}

RevisionResult<void> Stored<Future>::write(const Future& f, Sink& out) {
  out.push_back(1);
  return Stored<Block>::write(f.block, out);
}

RevisionResult<Future> Stored<Future>::read(Source& in) {
  QLR_TRY(read_revision(in, "Future", 1, 1));
  return Future{QLR_TRY(Stored<Block>::read(in))};
}

void write_tables(const std::vector<std::string>& tables, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, tables.size());
  for (const auto& t : tables) write_table(out, t);
}

RevisionResult<std::vector<std::string>> read_tables(Source& in) {
  QLR_TRY(read_revision(in, "Tables", 1, 1));
  const size_t n = QLR_TRY(read_count(in, 2));
  std::vector<std::string> tables;
  tables.reserve(n);
  for (size_t i = 0; i < n; ++i) tables.push_back(QLR_TRY(read_table(in)));
  return tables;
}

}  // namespace qlr::engine::sql
