// The migration pass: re-prints parsed query text of this engine's dialect
// in the 3.0 syntax, and records a MigrationIssue for every construct whose
// meaning changes. It never refuses input; the only failure a writer
// returns is one of the text sink, and it then stops at once.
//
// A pass lives for one piece of text (one definition, one record value, one
// record id). Complete lines go to the borrowed output; the unfinished line
// stays in `pending` until a flush or the end of the pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kvs/migration_issue.h"
#include "engine/sql/text/pretty.h"

namespace qlr::engine::sql {
class Id;
struct Thing;
struct IdRange;
struct Mock;
struct Range;
struct Block;
struct Entry;
struct Future;
struct Closure;
struct Model;
struct Refs;
struct Edges;
struct Idiom;
struct Part;
struct Graph;
struct Subquery;
struct Statement;
struct Function;
struct Expression;
struct Kind;
struct Field;
struct Fields;
struct Data;
struct Output;
struct View;
struct DestructurePart;
struct RecurseInstruction;
struct Permission;
struct Permissions;
struct AccessType;
struct JwtAccess;
struct ApiConfig;
struct ApiAction;
struct ReferenceDeleteStrategy;
struct SelectStatement;
struct IfelseStatement;
struct LiveStatement;
struct InfoStatement;
struct InsertStatement;
struct UpdateStatement;
struct UpsertStatement;
struct CreateStatement;
struct DeleteStatement;
struct RelateStatement;
struct OutputStatement;
struct SetStatement;
struct AnalyzeStatement;
struct ForeachStatement;
struct AccessStatementGrant;
struct AccessStatementShow;
struct AccessStatementRevoke;
struct AccessStatementPurge;
struct DefineStatement;
struct DefineTableStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct DefineEventStatement;
struct DefineParamStatement;
struct DefineFunctionStatement;
struct DefineAccessStatement;
struct DefineConfigStatement;
struct DefineApiStatement;
struct AlterTableStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {

using sql::FmtResult;

// Context of the value being written; a writer that changes any flag
// restores all five when it returns, failure included.
struct MigrationFlags {
  bool stores_future = false;       // a future written now would be stored
  bool stores_closure = false;      // a closure written now would be stored
  bool in_definition_path = false;  // the idiom names a defined field or index column
  bool allows_mock = false;         // a mock stands where 3.0 still takes it
  bool in_edge_record = false;      // leave out top-level object entries keyed "__"
  friend bool operator==(const MigrationFlags&, const MigrationFlags&) = default;
};

// 1-based; the column counts Unicode scalar values since the last newline.
struct MigrationPosition {
  uint64_t line = 1;
  uint64_t column = 1;
  friend bool operator==(const MigrationPosition&, const MigrationPosition&) = default;
};

class MigrationPass {
 public:
  // Empties `output` (keeping its storage). The three borrowed objects must
  // outlive the pass.
  MigrationPass(std::vector<MigrationIssue>& issues, std::string& output,
                const std::vector<sql::Value>& origin, MigrationFlags flags = {});
  // Moves the unfinished last line into the output.
  ~MigrationPass();
  MigrationPass(const MigrationPass&) = delete;
  MigrationPass& operator=(const MigrationPass&) = delete;

  // The text sink of the pass; callers also write canonical text through it.
  [[nodiscard]] FmtResult write_str(std::string_view text);
  // Where the next character will go.
  [[nodiscard]] MigrationPosition position() const;
  // Moves `pending` into the output and returns the whole output.
  std::string_view flush();

  [[nodiscard]] uint64_t lines() const { return lines_; }
  [[nodiscard]] std::string_view pending() const { return pending_; }
  [[nodiscard]] const MigrationFlags& flags() const { return flags_; }

  // Values, idioms and blocks.
  [[nodiscard]] FmtResult write_value(const sql::Value& v);
  [[nodiscard]] FmtResult write_array(const std::vector<sql::Value>& a);
  [[nodiscard]] FmtResult write_object(const sql::Object& o);
  [[nodiscard]] FmtResult write_thing(const sql::Thing& t);
  [[nodiscard]] FmtResult write_value_range(const sql::Range& r);
  [[nodiscard]] FmtResult write_mock(const sql::Mock& m);
  [[nodiscard]] FmtResult write_block(const sql::Block& b);
  // A block where a value stands, which `{}` would not be.
  [[nodiscard]] FmtResult write_value_block(const sql::Block& b);
  [[nodiscard]] FmtResult write_entry(const sql::Entry& e);
  [[nodiscard]] FmtResult write_future(const sql::Future& f);
  [[nodiscard]] FmtResult write_closure(const sql::Closure& c);
  [[nodiscard]] FmtResult write_model(const sql::Model& m);
  [[nodiscard]] FmtResult write_refs(const sql::Refs& r);
  [[nodiscard]] FmtResult write_edges(const sql::Edges& e);
  [[nodiscard]] FmtResult write_idiom(const sql::Idiom& i);
  [[nodiscard]] FmtResult write_part(const sql::Part& p);
  [[nodiscard]] FmtResult write_graph(const sql::Graph& g);
  [[nodiscard]] FmtResult write_subquery(const sql::Subquery& s);
  [[nodiscard]] FmtResult write_statement(const sql::Statement& s);

  // Built-in function calls.
  [[nodiscard]] FmtResult write_function_call(const sql::Function& f);

  // Data clauses and queries.
  [[nodiscard]] FmtResult write_data(const sql::Data& d);
  [[nodiscard]] FmtResult write_output(const sql::Output& o);
  [[nodiscard]] FmtResult write_field(const sql::Field& f);
  [[nodiscard]] FmtResult write_select(const sql::SelectStatement& s);
  [[nodiscard]] FmtResult write_ifelse(const sql::IfelseStatement& s);
  [[nodiscard]] FmtResult write_live(const sql::LiveStatement& s);
  [[nodiscard]] FmtResult write_info(const sql::InfoStatement& s);
  [[nodiscard]] FmtResult write_view(const sql::View& v);

  // Definitions.
  [[nodiscard]] FmtResult write_define(const sql::DefineStatement& s);
  [[nodiscard]] FmtResult write_define_table(const sql::DefineTableStatement& s);
  [[nodiscard]] FmtResult write_define_field(const sql::DefineFieldStatement& s);
  [[nodiscard]] FmtResult write_define_index(const sql::DefineIndexStatement& s);
  [[nodiscard]] FmtResult write_define_event(const sql::DefineEventStatement& s);
  [[nodiscard]] FmtResult write_define_param(const sql::DefineParamStatement& s);
  [[nodiscard]] FmtResult write_define_function(const sql::DefineFunctionStatement& s);
  [[nodiscard]] FmtResult write_define_access(const sql::DefineAccessStatement& s);
  [[nodiscard]] FmtResult write_define_config(const sql::DefineConfigStatement& s);
  [[nodiscard]] FmtResult write_define_api(const sql::DefineApiStatement& s);
  [[nodiscard]] FmtResult write_alter_table(const sql::AlterTableStatement& s);
  [[nodiscard]] FmtResult write_permissions(const sql::Permissions& p);
  [[nodiscard]] FmtResult write_permission(const sql::Permission& p);
  [[nodiscard]] FmtResult write_access_type(const sql::AccessType& t);
  [[nodiscard]] FmtResult write_api_config(const sql::ApiConfig& c);
  [[nodiscard]] FmtResult write_api_action(const sql::ApiAction& a);
  [[nodiscard]] FmtResult write_on_delete(const sql::ReferenceDeleteStrategy& s);

  // Statements and their small pieces.
  [[nodiscard]] FmtResult write_insert(const sql::InsertStatement& s);
  [[nodiscard]] FmtResult write_update(const sql::UpdateStatement& s);
  [[nodiscard]] FmtResult write_upsert(const sql::UpsertStatement& s);
  [[nodiscard]] FmtResult write_create(const sql::CreateStatement& s);
  [[nodiscard]] FmtResult write_delete(const sql::DeleteStatement& s);
  [[nodiscard]] FmtResult write_relate(const sql::RelateStatement& s);
  [[nodiscard]] FmtResult write_return(const sql::OutputStatement& s);
  [[nodiscard]] FmtResult write_let(const sql::SetStatement& s);
  [[nodiscard]] FmtResult write_analyze(const sql::AnalyzeStatement& s);
  [[nodiscard]] FmtResult write_access_grant(const sql::AccessStatementGrant& s);
  [[nodiscard]] FmtResult write_access_show(const sql::AccessStatementShow& s);
  [[nodiscard]] FmtResult write_access_revoke(const sql::AccessStatementRevoke& s);
  [[nodiscard]] FmtResult write_access_purge(const sql::AccessStatementPurge& s);
  [[nodiscard]] FmtResult write_expression(const sql::Expression& e);
  [[nodiscard]] FmtResult write_fields(const sql::Fields& f);
  [[nodiscard]] FmtResult write_id(const sql::Id& id);
  [[nodiscard]] FmtResult write_id_range(const sql::IdRange& r);
  [[nodiscard]] FmtResult write_destructure_part(const sql::DestructurePart& p);
  [[nodiscard]] FmtResult write_recurse_instruction(const sql::RecurseInstruction& r);

  // Saves the five flags and restores them when it goes out of scope.
  class FlagScope {
   public:
    explicit FlagScope(MigrationPass& pass) : pass_(pass), saved_(pass.flags_) {}
    ~FlagScope() { pass_.flags_ = saved_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    MigrationFlags& flags() { return pass_.flags_; }

   private:
    MigrationPass& pass_;
    MigrationFlags saved_;
  };

  // The common recipe: the construct has been written from `start` to the
  // current position; the pass flushes and records the issue with a snippet
  // of the output over that span.
  void raise_issue(MigrationPosition start, std::string message, IssueSeverity severity, IssueKind kind,
                   std::optional<std::string> label = std::nullopt);
  // The same over a span that ended before the current position.
  void raise_issue(MigrationPosition start, MigrationPosition end, std::string message, IssueSeverity severity,
                   IssueKind kind, std::optional<std::string> label = std::nullopt);

 private:
  [[nodiscard]] FmtResult write_entry_or_control(const sql::Entry& e);
  [[nodiscard]] FmtResult write_foreach(const sql::ForeachStatement& s);
  [[nodiscard]] FmtResult write_values(const std::vector<sql::Value>& values, std::string_view separator);
  [[nodiscard]] FmtResult write_idioms(const std::vector<sql::Idiom>& idioms, std::string_view separator);
  [[nodiscard]] FmtResult write_call_args(const std::vector<sql::Value>& args, std::string_view separator);
  [[nodiscard]] FmtResult write_stored(const sql::Value& v);
  // Secrets (HMAC and issuer keys, password hashes) go to the output as
  // they are, but never into an issue's snippet, which the export logs.
  [[nodiscard]] FmtResult write_secret(std::string_view text);
  // `text` with every occurrence of `secret` written as a secret.
  [[nodiscard]] FmtResult write_with_secret(std::string_view text, std::string_view secret);
  [[nodiscard]] FmtResult write_jwt(const sql::JwtAccess& jwt);

  std::string pending_;
  std::string& output_;
  uint64_t lines_ = 0;
  // Characters of the current line, already moved into the output and
  // still pending: positions never re-read the text.
  uint64_t flushed_columns_ = 0;
  uint64_t pending_columns_ = 0;
  std::vector<MigrationIssue>& issues_;
  const std::vector<sql::Value>& origin_;
  MigrationFlags flags_;
  // Where each secret stands: bytes of the whole text and columns of its
  // line (a quoted secret never holds a newline).
  struct SecretSpan {
    size_t begin = 0;
    size_t end = 0;
    MigrationPosition from;
    MigrationPosition to;
  };
  std::vector<SecretSpan> secrets_;
};

// A field type that 3.0 still lets be FLEXIBLE: object-like kinds.
[[nodiscard]] bool kind_allows_flexible(const sql::Kind& k);

}  // namespace qlr::engine::kvs
