// The statement parsers, as free functions over one Parser. Each family
// lives in its own file; a parser is called just after the keyword that
// chose it was consumed, unless said otherwise.
#pragma once

#include <optional>
#include <vector>

#include "engine/sql/syntax/field.h"
#include "engine/syn/parser.h"

namespace qlr::engine::sql {
struct Statement;
struct Entry;
struct Block;
struct Data;
struct Base;
struct Permission;
struct Permissions;
struct View;
struct With;
// Clause records (stmt_data.h).
struct Output;
struct Cond;
struct Groups;
struct Explain;
struct Timeout;
// Definition clause records (stmt_define.h).
struct ChangeFeed;
struct Reference;
// Statement records (statement.h lists their families).
struct AnalyzeStatement;
struct BeginStatement;
struct CancelStatement;
struct CommitStatement;
struct ForeachStatement;
struct IfelseStatement;
struct InfoStatement;
struct KillStatement;
struct LiveStatement;
struct OptionStatement;
struct OutputStatement;
struct SetStatement;
struct ShowStatement;
struct SleepStatement;
struct ThrowStatement;
struct UseStatement;
struct RebuildStatement;
struct CreateStatement;
struct DeleteStatement;
struct InsertStatement;
struct RelateStatement;
struct SelectStatement;
struct UpdateStatement;
struct UpsertStatement;
struct DefineStatement;
struct DefineNamespaceStatement;
struct DefineDatabaseStatement;
struct DefineFunctionStatement;
struct DefineAnalyzerStatement;
struct DefineParamStatement;
struct DefineTableStatement;
struct DefineEventStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct DefineModelStatement;
struct DefineUserStatement;
struct DefineAccessStatement;
struct DefineConfigStatement;
struct DefineApiStatement;
struct AccessStatement;
struct AlterStatement;
struct RemoveStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

template <class T>
using ParseResult = Result<T, SyntaxError>;

// ---- Dispatch, blocks and control statements (stmt_dispatch.cpp, stmt_control.cpp)

// One statement in statement position; spends one unit of query depth.
ParseResult<sql::Statement> parse_statement(Parser& p);
// One entry of a block; spends one unit of query depth.
ParseResult<sql::Entry> parse_block_entry(Parser& p);
// After the `{` whose span is `open`: entries up to and including `}`.
ParseResult<sql::Block> parse_block(Parser& p, Span open);

ParseResult<sql::BeginStatement> parse_begin(Parser& p);
ParseResult<sql::CancelStatement> parse_cancel(Parser& p);
ParseResult<sql::CommitStatement> parse_commit(Parser& p);
ParseResult<sql::SetStatement> parse_let(Parser& p);
ParseResult<sql::OutputStatement> parse_return(Parser& p);
ParseResult<sql::ThrowStatement> parse_throw(Parser& p);
ParseResult<sql::SleepStatement> parse_sleep(Parser& p);
ParseResult<sql::ForeachStatement> parse_for(Parser& p);
ParseResult<sql::IfelseStatement> parse_if(Parser& p);
ParseResult<sql::UseStatement> parse_use(Parser& p);
ParseResult<sql::InfoStatement> parse_info(Parser& p);
ParseResult<sql::OptionStatement> parse_option(Parser& p);
ParseResult<sql::KillStatement> parse_kill(Parser& p);
ParseResult<sql::LiveStatement> parse_live(Parser& p);
ParseResult<sql::ShowStatement> parse_show(Parser& p);
ParseResult<sql::RebuildStatement> parse_rebuild(Parser& p);
ParseResult<sql::AnalyzeStatement> parse_analyze(Parser& p);

// ---- Data statements and their clauses (stmt_data.cpp)

ParseResult<sql::SelectStatement> parse_select(Parser& p);
ParseResult<sql::CreateStatement> parse_create(Parser& p);
ParseResult<sql::UpdateStatement> parse_update(Parser& p);
ParseResult<sql::UpsertStatement> parse_upsert(Parser& p);
ParseResult<sql::DeleteStatement> parse_delete(Parser& p);
ParseResult<sql::RelateStatement> parse_relate(Parser& p);
ParseResult<sql::InsertStatement> parse_insert(Parser& p);

// The projection list of SELECT and RETURN: `*`, `VALUE x`, `a AS b, c`.
ParseResult<sql::Fields> parse_fields(Parser& p);
ParseResult<std::optional<sql::Data>> try_parse_data(Parser& p);
ParseResult<std::optional<sql::Output>> try_parse_output(Parser& p);
ParseResult<std::optional<sql::Cond>> try_parse_condition(Parser& p);
ParseResult<std::optional<sql::Fetchs>> try_parse_fetch(Parser& p);
ParseResult<std::optional<sql::Groups>> try_parse_group(Parser& p, const sql::Fields& fields,
                                                         Span fields_span);
ParseResult<std::optional<sql::With>> try_parse_with(Parser& p);
std::optional<sql::Explain> try_parse_explain(Parser& p);
ParseResult<std::optional<sql::Timeout>> try_parse_timeout(Parser& p);

// ---- DEFINE and the definition clauses (stmt_define.cpp)

ParseResult<sql::DefineStatement> parse_define(Parser& p);
ParseResult<sql::Base> parse_base(Parser& p, bool scope_allowed);
ParseResult<sql::Permissions> parse_permission(Parser& p, bool field);
ParseResult<sql::Permission> parse_permission_value(Parser& p);
ParseResult<sql::ChangeFeed> parse_changefeed(Parser& p);
ParseResult<sql::View> parse_view(Parser& p);
ParseResult<sql::Reference> parse_reference(Parser& p);
ParseResult<std::string> parse_custom_function_name(Parser& p);

// ---- Access and administration (stmt_admin.cpp)

// After DEFINE USER / ACCESS / SCOPE / TOKEN / CONFIG / API.
ParseResult<sql::DefineUserStatement> parse_define_user(Parser& p);
ParseResult<sql::DefineAccessStatement> parse_define_access(Parser& p);
ParseResult<sql::DefineAccessStatement> parse_define_scope(Parser& p);
ParseResult<sql::DefineAccessStatement> parse_define_token(Parser& p);
ParseResult<sql::DefineConfigStatement> parse_define_config(Parser& p);
ParseResult<sql::DefineApiStatement> parse_define_api(Parser& p);
ParseResult<sql::AccessStatement> parse_access(Parser& p);
ParseResult<sql::AlterStatement> parse_alter(Parser& p);
ParseResult<sql::RemoveStatement> parse_remove(Parser& p);

// The failure of a parser that is not built yet.
[[nodiscard]] SyntaxError statement_not_supported(std::string_view what, Span span);

}  // namespace qlr::engine::syn
