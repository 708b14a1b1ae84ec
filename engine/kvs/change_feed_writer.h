// The change-feed mutations of one transaction, gathered per (namespace,
// database, table) while it writes and turned into change-feed entries
// right before it commits. Used under the transaction's transactor lock
// only, so it has no lock of its own.
#pragma once

#include <compare>
#include <map>
#include <string>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/kvs/table_mutation.h"
#include "engine/kvs/types.h"

namespace qlr::engine::kvs {

struct ChangeBufferKey {
  std::string ns, db, tb;
  friend auto operator<=>(const ChangeBufferKey&, const ChangeBufferKey&) = default;
};

// One entry to store at commit: `value` under prefix + a fresh stamp drawn
// from the counter `ts_key` + suffix.
struct ChangeFeedEntry {
  Key ts_key;
  Key prefix;
  Key suffix;
  Val value;
};

class ChangeFeedWriter {
 public:
  // Appends at the end of the table's list, creating it when new.
  void push(std::string ns, std::string db, std::string tb, TableMutation m);

  // One entry per table, in (namespace, database, table) order: the tables
  // of one database receive increasing stamps in name order. Failures are
  // Encode (a name the key encoding refuses) and Revision (a mutation with
  // no stored form); either way no entry is returned.
  [[nodiscard]] EngineResult<std::vector<ChangeFeedEntry>> entries() const;

  // How long every table's list is now; truncate() drops what was pushed
  // since (a savepoint rolled back).
  using Mark = std::map<ChangeBufferKey, size_t>;
  [[nodiscard]] Mark mark() const;
  void truncate(const Mark& mark);

  [[nodiscard]] bool empty() const { return tables_.empty(); }
  [[nodiscard]] const std::map<ChangeBufferKey, TableMutations>& tables() const { return tables_; }

 private:
  std::map<ChangeBufferKey, TableMutations> tables_;
};

// The name the datastore side gives the same buffer.
using ChangeBuffer = ChangeFeedWriter;

}  // namespace qlr::engine::kvs
