// The statement loop of one query run: statements outside BEGIN ... COMMIT
// each get a transaction of their own; a block shares one, and its
// statements answer for one another when it fails, is cancelled or never
// commits. OPTION, USE and the binding of LET happen here.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/exe/query.h"
#include "engine/dbs/notification.h"
#include "engine/sql/statements/statement.h"

namespace qlr::engine::kvs {
class KvDatastore;
class KvTransaction;
}  // namespace qlr::engine::kvs

namespace qlr::engine::exe {

// Where the loop takes its statements from: a parsed list, or a stream that
// parses statements as bytes arrive (imports).
class StatementSource {
 public:
  struct Item {
    enum class Kind : uint8_t { Statement, Error, End };
    Kind kind = Kind::End;
    sql::Statement statement;
    std::optional<EngineError> error;
  };
  virtual ~StatementSource();
  virtual Item next() = 0;
};

class ListSource final : public StatementSource {
 public:
  explicit ListSource(std::vector<sql::Statement> statements) : statements_(std::move(statements)) {}
  Item next() override;

 private:
  std::vector<sql::Statement> statements_;
  size_t pos_ = 0;
};

class Executor {
 public:
  using Clock = std::chrono::steady_clock;

  Executor(dbs::FrozenContext ctx, dbs::Options opt);

  // The whole loop. Fails only when an OPTION outside a block is refused
  // (the responses so far are dropped).
  [[nodiscard]] static EngineResult<std::vector<Response>> execute(const kvs::KvDatastore& ds,
                                                                   dbs::FrozenContext ctx, dbs::Options opt,
                                                                   bool skip_success_results,
                                                                   StatementSource& source);
  // The query entry: the statements of one parsed query, nothing skipped.
  [[nodiscard]] static EngineResult<std::vector<Response>> execute_with_transaction(
      const kvs::KvDatastore& ds, dbs::FrozenContext ctx, dbs::Options opt, std::vector<sql::Statement> stms);

  EngineResult<void> set_option(const sql::OptionStatement& stm);
  EngineResult<void> apply_use(const sql::UseStatement& stm);

  // One statement outside a block, in a transaction of its own.
  [[nodiscard]] EngineResult<sql::Value> execute_statement_alone(const kvs::KvDatastore& ds,
                                                                 Clock::time_point start,
                                                                 const sql::Statement& stm);
  // How an attempt failed: on a conflict beside an index build, on
  // another conflict, or otherwise.
  enum class Conflict : uint8_t { None, Other, BesideBuild };
  // One attempt of it.
  [[nodiscard]] EngineResult<sql::Value> execute_statement_once(const kvs::KvDatastore& ds, Clock::time_point start,
                                                                const sql::Statement& stm, Conflict& conflict);
  // One statement in a transaction the caller opened; never commits or
  // cancels. RETURN comes back as the Return error.
  [[nodiscard]] EngineResult<sql::Value> execute_statement(std::shared_ptr<kvs::KvTransaction> tx,
                                                           Clock::time_point start, const sql::Statement& stm);

  [[nodiscard]] const dbs::Options& options() const { return options_; }
  [[nodiscard]] const dbs::FrozenContext& context() const { return context_; }

 private:
  enum class BlockEnd : uint8_t { Normal, SourceFailed, SourceEnded };
  BlockEnd run_block(const kvs::KvDatastore& ds, StatementSource& source, std::optional<EngineError>& failure);
  // One attempt of a block. Its statements are taken from `taken` first,
  // then from the source (and kept in `taken`). With `may_rerun`, a block
  // that fails on a conflict beside an index build leaves its results and
  // the source's rest untouched and sets `rerun`.
  BlockEnd run_block_once(const kvs::KvDatastore& ds, StatementSource& source,
                          std::vector<StatementSource::Item>& taken, bool may_rerun, bool& rerun,
                          std::optional<EngineError>& failure);
  static Conflict conflict_of(const EngineError& err, kvs::KvTransaction& tx);
  // Skips the rest of a block, answering each statement with `err`.
  BlockEnd skip_block(StatementSource& source, const EngineError& err, std::optional<EngineError>& failure);
  // The same from `taken[from]` on, then from the source when an earlier
  // attempt did not read the block to its end.
  BlockEnd skip_rest(std::vector<StatementSource::Item>& taken, size_t from, StatementSource& source,
                     const EngineError& err, std::optional<EngineError>& failure);
  void rewrite(size_t start, const EngineError& err);
  // Takes the context back for a change; Unreachable when it is shared.
  EngineResult<dbs::Context> unfreeze_context();
  void check_slow_log(Clock::time_point start, const sql::Statement& stm) const;
  void check_slow_log_value(Clock::time_point start, const sql::Value& v) const;

  dbs::Options options_;
  std::vector<Response> results_;
  eval::Stk stack_;
  dbs::FrozenContext context_;
};

// Tests learn with this of every statement or block run again after a
// conflict beside an index build (none: nothing runs).
void set_rerun_seen(std::function<void()> seen);

// Hands buffered live-query notifications to the context's channel after a
// commit, in order: at once while the channel has room, the rest on a
// detached thread that waits for room.
void forward_notifications(platform::Receiver<dbs::Notification> buffer, dbs::NotificationSender sender);

}  // namespace qlr::engine::exe
