// What the version-2 and version-3 export writers choose alike: which
// definitions they write, and in what state. Each writer keeps its own text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
struct DefineTableStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct DefineApiStatement;
struct Idiom;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {

class KvTransaction;

// Whether the index `name` is among those written after the records.
[[nodiscard]] bool export_held_back(const std::vector<std::string>& held, std::string_view name);
// The indexes of `indexes` named in `held`, in their order, each to be built
// in the background (CONCURRENTLY) once the records are in.
[[nodiscard]] std::vector<sql::DefineIndexStatement> export_held_in_background(
    const std::vector<sql::DefineIndexStatement>& indexes, const std::vector<std::string>& held);
// The full-text indexes of the table whose analyzer, or the analyzer's
// function, is no longer defined, in catalog order. No import can build
// them, so wherever their own build stands they are written after the
// records, as for a failed build: the records come back, and so does the
// index, its build failing again.
[[nodiscard]] EngineResult<std::vector<std::string>> export_unbuildable_indexes(KvTransaction& tx,
                                                                               std::string_view ns,
                                                                               std::string_view db,
                                                                               std::string_view tb);
// Whether the field is the `in` or `out` of a relation table as its DEFINE
// TABLE made it for an end without a type. Written out, its type (a record
// of any table) would become the table's type for that end on import, so
// both writers leave it to the table's definition, which makes it again.
[[nodiscard]] bool export_field_made_by_table(const sql::DefineTableStatement& tb,
                                              const sql::DefineFieldStatement& f);
// The table's definition as written. A view's copy filed under its sources
// keeps the IF NOT EXISTS and OVERWRITE of the statement that made it, as
// INFO FOR TABLE shows it on each source; the definition is written with
// them (taken from the copy under its first source), so the import files
// the same copy. The stored definition never carries them.
[[nodiscard]] EngineResult<sql::DefineTableStatement> export_table_as_written(KvTransaction& tx,
                                                                             std::string_view ns,
                                                                             std::string_view db,
                                                                             const sql::DefineTableStatement& tb);
// The field as written: one that another definition brings into being (`in`
// and `out` of a relation table, the elements of an array or set field such
// as `tags[*]`) replaces what that definition made, since its plain DEFINE
// FIELD would fail on import as existing.
[[nodiscard]] sql::DefineFieldStatement export_field_as_written(const sql::DefineTableStatement& tb,
                                                                const sql::DefineFieldStatement& f);
// The fields of a table as the version-2 text writes them.
struct ExportFields {
  // In the order the import runs them, each as `export_field_as_written`
  // gives it.
  std::vector<sql::DefineFieldStatement> written;
  // The element fields that the written ones make on import and that the
  // table no longer has, removed after them.
  std::vector<sql::Idiom> removed;
};
// The fields `fields` (in catalog order) of `tb` as the version-2 text
// writes them. An element field is left out when the field above it,
// written before it, makes it exactly so on import: its type, taken from
// the type above, need not have a text that reads back (`any | int`), or
// pass the rules of a definition of its own. An element field whose type
// has no such text, and that no field written before makes, is written
// without its type after all, and a field above it of a type that makes it
// gives the type back. Permission grants (`auth_limit`) are not compared;
// no text carries them.
[[nodiscard]] ExportFields export_fields_as_written(const sql::DefineTableStatement& tb,
                                                   const std::vector<sql::DefineFieldStatement>& fields);
// The table's name in a title comment line, as its definition writes it
// and with no line terminator left that would end the comment early.
[[nodiscard]] std::string export_title_name(std::string_view tb);
// The DEFINE API statements of the database's stored APIs, in their order.
[[nodiscard]] EngineResult<std::vector<sql::DefineApiStatement>> export_api_statements(KvTransaction& tx,
                                                                                       std::string_view ns,
                                                                                       std::string_view db);

}  // namespace qlr::engine::kvs
