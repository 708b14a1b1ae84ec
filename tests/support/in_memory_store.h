// An in-memory store of the six store sets, for tests of the adapter and of
// the recovery tool (not shipped). It keeps the rules that callers rely on:
// logical keys are unique, a missing node reads as none, updates check the
// version, a relation with an existing key is Kept, Unchanged or Updated,
// the journal numbers each stream from 1 and honours the expected head.
// Traversal, path search, waiters and vector search are refused: nothing
// in the tool calls them. Maintenance answers are set by the test.
#pragma once

#include "ports/clock.h"
#include "ports/store_ports.h"
#include "support/fault_plan.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qlr::test {

class InMemoryStore final : public ports::StoreSet {
 public:
  explicit InMemoryStore(ports::ClockHandle clock = std::make_shared<ports::SystemClock>());
  ~InMemoryStore() override;

  // NodeStore
  ports::Result<model::Node> create(model::NodeHeader header, model::NodeState state) override;
  ports::Result<std::optional<model::Node>> get(const model::NodeId& id) override;
  ports::Result<std::vector<model::Node>> get_many(const std::vector<model::NodeId>& ids) override;
  ports::Result<std::optional<model::Node>> by_logical_key(const model::LogicalKey& key) override;
  ports::Result<std::vector<model::Node>> by_logical_keys(
      const std::vector<model::LogicalKey>& keys) override;
  ports::Result<model::Node> update(const model::NodeId& id, std::uint64_t expected_version,
                                    model::StateChange change, platform::UtcTime at) override;
  ports::Result<ports::NodePage> page(const ports::NodeFilter& filter,
                                      const ports::PageRequest& page) override;
  ports::Result<std::uint64_t> count(const ports::NodeFilter& filter) override;

  // GraphStore
  ports::Result<ports::RelationWrite> create_relation(model::Relation relation) override;
  ports::Result<std::optional<model::Relation>> get_relation(const model::RelationId& id) override;
  ports::Result<std::optional<model::Relation>> relation_by_key(
      const model::RelationKey& key) override;
  ports::Result<model::Relation> update_relation(const model::RelationId& id,
                                                 std::uint64_t expected_version,
                                                 model::RelationChange change,
                                                 platform::UtcTime at) override;
  ports::Result<std::vector<ports::Neighbour>> neighbours(const model::NodeId& node,
                                                          ports::Direction direction,
                                                          const ports::RelationFilter& filter,
                                                          std::uint64_t limit) override;
  ports::Result<ports::Traversal> traverse(const ports::TraversalRequest& request) override;
  ports::Result<std::optional<ports::GraphPath>> neighbourhood(
      const model::NodeId& from, const model::NodeId& to, const ports::RelationFilter& filter,
      std::uint8_t max_depth) override;

  // JournalStore
  ports::Result<std::vector<model::Event>> append(const model::StreamId& stream,
                                                  std::optional<std::uint64_t> expected_head,
                                                  std::vector<model::NewEvent> events) override;
  ports::Result<std::vector<model::Event>> read_stream(const model::StreamId& stream,
                                                       std::optional<std::uint64_t> after,
                                                       std::uint64_t limit) override;
  ports::Result<std::optional<std::uint64_t>> stream_head(const model::StreamId& stream) override;
  ports::Result<std::optional<std::uint64_t>> journal_position() override;
  ports::Result<std::vector<model::Event>> read_journal(std::optional<std::uint64_t> after,
                                                        const ports::JournalFilter& filter,
                                                        std::uint64_t limit) override;
  ports::Result<ports::Subscription> wait(ports::WaitRequest request) override;
  ports::Result<void> save_checkpoint(std::string_view name, std::uint64_t position) override;
  ports::Result<std::optional<std::uint64_t>> load_checkpoint(std::string_view name) override;
  ports::Result<void> save_snapshot(model::Snapshot snapshot) override;
  ports::Result<std::optional<model::Snapshot>> load_snapshot(
      const model::StreamId& stream) override;

  // SearchIndex
  ports::Result<void> upsert_text(ports::TextDocument document) override;
  ports::Result<void> delete_text(const model::NodeId& node) override;
  // Substring match on title and body, score 1.
  ports::Result<std::vector<ports::Hit>> search_text(std::string_view query,
                                                     const ports::NodeFilter& filter,
                                                     std::uint64_t limit) override;
  ports::Result<void> upsert_embedding(model::Embedding embedding) override;
  ports::Result<std::optional<model::Embedding>> get_embedding(const model::NodeId& node,
                                                               std::string_view model) override;
  ports::Result<void> delete_embeddings(const model::NodeId& node) override;
  ports::Result<std::vector<ports::Hit>> knn(std::string_view model,
                                             const std::vector<float>& vector,
                                             const ports::NodeFilter& filter,
                                             std::uint64_t limit) override;

  // WorkQueue
  ports::Result<std::pair<model::Work, bool>> create(model::WorkRequest request,
                                                     platform::UtcTime now) override;
  ports::Result<std::optional<model::Work>> get(const model::WorkId& id) override;
  ports::Result<std::optional<model::Work>> by_key(const model::WorkKey& key) override;
  ports::Result<std::optional<model::Work>> claim(const ports::ClaimRequest& request) override;
  ports::Result<model::Work> update(const model::WorkId& id, std::uint64_t expected_version,
                                    model::WorkTransition transition,
                                    platform::UtcTime now) override;
  ports::Result<std::vector<model::Work>> waiting_on_stream(const model::StreamId& stream) override;
  ports::Result<std::optional<platform::UtcTime>> next_deadline() override;
  ports::Result<ports::DueWork> due(platform::UtcTime now) override;
  ports::Result<ports::WorkPage> list(const ports::WorkFilter& filter,
                                      const ports::PageRequest& page) override;

  // StoreMaintenance: the scripted answers below.
  ports::Result<ports::StoreCounters> counters() override;
  ports::Result<ports::CompactionReport> compact_journal(ports::CompactionPolicy policy) override;
  ports::Result<ports::SpaceReport> disk_size() override;
  ports::Result<std::vector<std::string>> verify() override;

  // What a compaction would leave: the node gone, or the stream emptied
  // (its head stays, as the journal never lowers one).
  void forget_node(const model::NodeId& id);
  void forget_stream(const model::StreamId& stream);
  // Appends one maintenance event "test.recorded" to `stream`.
  void record_event(const model::StreamId& stream);
  // The lexical entries, by node id text.
  std::map<std::string, ports::TextDocument> texts() const;
  std::size_t node_count() const;

  // Every operation asks `faults` under "Set::operation", then
  // `shared_faults` when set (a plan that outlives this store, such as a
  // store factory's).
  FaultPlan faults;
  FaultPlan* shared_faults = nullptr;
  std::optional<ports::PortError> fault(const std::string& operation);

  // Every node and relation, in creation order.
  std::vector<model::Node> nodes() const;
  std::vector<model::Relation> relations() const;
  // Puts back a node or relation saved from another store, unchecked.
  void restore(model::Node node);
  void restore(model::Relation relation);

  ports::StoreCounters counters_answer;
  ports::CompactionReport compaction_answer;
  ports::SpaceReport space_answer;
  std::vector<std::string> findings_answer;

  // The journal's and the queue's records live in state of their own, each
  // defined with its operations.
  struct State;
  struct JournalState;
  struct WorkState;
  struct JournalStateDeleter {
    void operator()(JournalState* state) const;
  };
  struct WorkStateDeleter {
    void operator()(WorkState* state) const;
  };

 private:
  static std::unique_ptr<JournalState, JournalStateDeleter> make_journal_state();
  static std::unique_ptr<WorkState, WorkStateDeleter> make_work_state();

  ports::ClockHandle clock_;
  mutable std::mutex mutex_;
  // All three guarded by mutex_.
  std::unique_ptr<State> state_;
  std::unique_ptr<JournalState, JournalStateDeleter> journal_;
  std::unique_ptr<WorkState, WorkStateDeleter> work_;
};

}  // namespace qlr::test
