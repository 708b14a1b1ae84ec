/*
 * Collects mutations in an ordered map of per-table lists and, on request, encodes each list into
 * one entry. mark() and truncate() are a pair that works on list lengths, so a rollback cuts lists
 * back without copying any mutation.
 */
#include "engine/kvs/change_feed_writer.h"

#include "engine/key/db_keys.h"

namespace qlr::engine::kvs {

void ChangeFeedWriter::push(std::string ns, std::string db, std::string tb, TableMutation m) {
  ChangeBufferKey key{std::move(ns), std::move(db), std::move(tb)};
  auto it = tables_.find(key);
  if (it == tables_.end()) {
    // Copied before the key is moved into the map, since the table's record holds the name too.
    std::string name = key.tb;
    it = tables_.emplace(std::move(key), TableMutations{std::move(name), {}}).first;
  }
  it->second.mutations.push_back(std::move(m));
}

ChangeFeedWriter::Mark ChangeFeedWriter::mark() const {
  Mark m;
  for (const auto& [key, table] : tables_) m.emplace(key, table.mutations.size());
  return m;
}

void ChangeFeedWriter::truncate(const Mark& mark) {
  for (auto it = tables_.begin(); it != tables_.end();) {
    auto kept = mark.find(it->first);
    // First pushed after the mark: the table goes entirely, as an empty list left behind would
    // still yield an entry.
    if (kept == mark.end()) {
      it = tables_.erase(it);
      continue;
    }
    // Marked at 2 and now 5 long, a list loses its last three.
    if (it->second.mutations.size() > kept->second) it->second.mutations.resize(kept->second);
    ++it;
  }
}

EngineResult<std::vector<ChangeFeedEntry>> ChangeFeedWriter::entries() const {
  std::vector<ChangeFeedEntry> out;
  out.reserve(tables_.size());
  for (const auto& [key, mutations] : tables_) {
    ChangeFeedEntry e;
    const key::VersionstampKey counter{key.ns, key.db};
    const key::DbRootKey database{key.ns, key.db};
    e.ts_key = QLR_TRY(counter.encode());
    e.prefix = QLR_TRY(database.encode());
    e.prefix.push_back('#');
    e.suffix.push_back('*');
    e.suffix.insert(e.suffix.end(), key.tb.begin(), key.tb.end());
    e.suffix.push_back(0x00);
    if (auto r = mutations.write_revisioned(e.value); !r) return fail(sql::to_engine(r.error()));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace qlr::engine::kvs
