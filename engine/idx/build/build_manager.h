// The datastore's concurrent index builder: one task per index being built
// or kept by a DEFER appending loop, found by its four names. DEFINE INDEX
// registers builds, REMOVE aborts them, INFO FOR INDEX reads their status,
// and every writer of an indexed table asks it whether to queue its change.
//
//   auto* m = manager_of(ctx);           // null without a builder
//   QLR_TRY_VOID(m->submit(ctx, opt, ix, /*blocking=*/false));
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/idx/build/build_task.h"
#include "platform/thread.h"

namespace qlr::engine::idx::build {

class IndexBuildManager {
 public:
  explicit IndexBuildManager(TransactionFactory factory);
  ~IndexBuildManager();
  IndexBuildManager(const IndexBuildManager&) = delete;
  IndexBuildManager& operator=(const IndexBuildManager&) = delete;

  // Registers a new build of `ix`, aborting and awaiting a running build of
  // the same index first. Blocking: waits for the build's own result.
  [[nodiscard]] EngineResult<void> submit(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                          const sql::DefineIndexStatement& ix, bool blocking,
                                          std::function<void(const IndexBuildTask&)> withdraw = {});
  // A DEFINE that builds inside its own transaction registers its index
  // here first, so that writers which commit before it hand their changes
  // to the index's queue. Once `tx` commits the queue is drained; when it
  // is cancelled (or dropped) the registration and its queue go.
  [[nodiscard]] EngineResult<void> register_inline(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                   const sql::DefineIndexStatement& ix, kvs::KvTransaction& tx,
                                                   std::function<void(const IndexBuildTask&)> withdraw);
  // Forgets the build and sets its abort flag; never fails.
  void remove_index(std::string_view ns, std::string_view db, std::string_view tb, std::string_view ix);
  // The same for every build of a table (an empty `ix`) or of one index;
  // gives the tasks forgotten.
  std::vector<SharedIndexBuildTask> take(std::string_view ns, std::string_view db, std::string_view tb,
                                         std::string_view ix);
  // Waits until a task forgotten by remove_index has stopped writing.
  static void await_stopped(IndexBuildTask& task);
  [[nodiscard]] SharedIndexBuildTask find(std::string_view ns, std::string_view db, std::string_view tb,
                                          std::string_view ix) const;
  [[nodiscard]] std::optional<IndexBuildStatus> status(std::string_view ns, std::string_view db, std::string_view tb,
                                                       std::string_view ix) const;

  // The writer's hand-off: queues the change of record `id` when the
  // index has a build that is not drained and ready (always for DEFER).
  // Direct: the writer updates the index itself; Skip: the index's build
  // failed and its definition is being withdrawn, nothing is written.
  // `definition_visible`: the writer's own catalog holds the index; such a
  // writer came after a DEFINE that built inside its transaction and needs
  // no queue (it checks and writes the entries itself, as before).
  enum class Handoff : uint8_t { Direct, Queued, Skip };
  [[nodiscard]] EngineResult<Handoff> queue_change(kvs::KvTransaction& tx, const dbs::Options& opt,
                                                const sql::DefineIndexStatement& ix, const IndexValues& old_values,
                                                const IndexValues& new_values, const sql::Id& id,
                                                bool definition_visible = true);
  // Definitions of the builds registered on a table: a writer whose
  // snapshot predates a definition still hands its changes to the build.
  [[nodiscard]] std::vector<std::shared_ptr<const sql::DefineIndexStatement>> table_builds(std::string_view ns,
                                                                                          std::string_view db,
                                                                                          std::string_view tb) const;

  // Start-up: takes up the build of a DEFER index from what the store
  // holds (resume the queue when its build had completed, else rebuild).
  [[nodiscard]] EngineResult<void> restart_deferred_index(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                          const sql::DefineIndexStatement& ix);

  // Aborts every build and joins their threads (datastore shutdown).
  void stop();

 private:
  using Result = std::shared_ptr<std::promise<EngineResult<void>>>;
  [[nodiscard]] EngineResult<SharedIndexBuildTask> build(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                         std::shared_ptr<const sql::DefineIndexStatement> ix,
                                                         kvs::SharedIndexBuildKey key, Result sender, bool recover,
                                                         std::function<void(const IndexBuildTask&)> withdraw = {});
  [[nodiscard]] EngineResult<SharedIndexBuildTask> resume_appending(const dbs::FrozenContext& ctx,
                                                                    const dbs::Options& opt,
                                                                    std::shared_ptr<const sql::DefineIndexStatement> ix,
                                                                    kvs::SharedIndexBuildKey key);
  [[nodiscard]] EngineResult<void> spawn(std::function<void()> body);
  void run_build_task(const SharedIndexBuildTask& task, const Result& sender);
  void run_appending_task(const SharedIndexBuildTask& task);
  void run_drain_task(const SharedIndexBuildTask& task);

  const TransactionFactory transaction_factory_;
  mutable std::shared_mutex builds_lock_;
  // Mirrors !builds_.empty(), written under the map's lock: every write of
  // every record asks for builds, and almost always there are none.
  std::atomic<bool> any_builds_{false};
  std::unordered_map<kvs::SharedIndexBuildKey, SharedIndexBuildTask, kvs::IndexBuildKeyHash, kvs::IndexBuildKeyEq>
      builds_;
  std::mutex threads_lock_;
  struct Running {
    platform::Thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Running> threads_;
  bool stopping_ = false;
};

// The manager of the context's datastore, created on first use; null for a
// context without an index builder.
[[nodiscard]] IndexBuildManager* manager_of(const dbs::FrozenContext& ctx);
[[nodiscard]] IndexBuildManager* manager_of(const std::shared_ptr<kvs::IndexBuilder>& builder);

// REMOVE INDEX / REMOVE TABLE (an empty `ix`): once `tx` commits, the
// builds of the removed index or table are aborted and awaited, and
// whatever they wrote after the removal's snapshot is deleted, so that no
// key is left under a removed index. A cancelled removal keeps its builds.
void remove_builds_on_commit(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, std::string ns, std::string db,
                             std::string tb, std::string ix);


}  // namespace qlr::engine::idx::build
