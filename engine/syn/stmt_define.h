// DEFINE forms and the definition clauses beyond those that
// statement_parsers.h declares for every family.
#pragma once

#include "engine/syn/statement_parsers.h"

namespace qlr::engine::sql {
struct Relation;
struct Distance;
struct Kind;
struct Idiom;
enum class VectorType : uint8_t;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

// The optional IF NOT EXISTS or OVERWRITE right after a form keyword; at
// most one of the two is recognised.
struct DefinePrefix {
  bool if_not_exists = false;
  bool overwrite = false;
};
ParseResult<DefinePrefix> parse_define_prefix(Parser& p);

// After FOR: one group of operations and their permission, written into
// `perms`. For a field DELETE is only warned about.
ParseResult<Unit> parse_specific_permission(Parser& p, sql::Permissions& perms, bool field);
// `a | b | c`: the record kind of those tables.
ParseResult<sql::Kind> parse_record_tables(Parser& p);
// After TYPE RELATION: IN/FROM and OUT/TO table lists, then ENFORCED.
ParseResult<sql::Relation> parse_relation_schema(Parser& p);
ParseResult<sql::Distance> parse_distance(Parser& p);
ParseResult<sql::VectorType> parse_vector_type(Parser& p);
// A field path of a table's records: a name, dot and bracket parts
// (`[*]`, `[$]`, `[n]`), optionally ending with `...`.
ParseResult<sql::Idiom> parse_local_idiom(Parser& p);

// The forms, each called just after its keyword.
ParseResult<sql::DefineNamespaceStatement> parse_define_namespace(Parser& p);
ParseResult<sql::DefineDatabaseStatement> parse_define_database(Parser& p);
ParseResult<sql::DefineFunctionStatement> parse_define_function(Parser& p);
ParseResult<sql::DefineParamStatement> parse_define_param(Parser& p);
ParseResult<sql::DefineTableStatement> parse_define_table(Parser& p);
ParseResult<sql::DefineEventStatement> parse_define_event(Parser& p);
ParseResult<sql::DefineFieldStatement> parse_define_field(Parser& p);
ParseResult<sql::DefineIndexStatement> parse_define_index(Parser& p);
ParseResult<sql::DefineAnalyzerStatement> parse_define_analyzer(Parser& p);

}  // namespace qlr::engine::syn
