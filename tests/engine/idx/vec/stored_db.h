// One datastore with the vector indexes' shared objects, for the stored
// index tests; `restart` drops them as a new process would and reopens the
// files.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/harness.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::vec::test_stored {

struct Db {
  explicit Db(kvs::test::Store s) : h(s) {
    opt.ns_name = std::make_shared<const std::string>("n");
    opt.db_name = std::make_shared<const std::string>("d");
  }
  kvs::test::Harness h;
  std::shared_ptr<kvs::IndexStoreRegistry> reg = std::make_shared<kvs::IndexStoreRegistry>();
  dbs::Options opt;
  // The shortcut groups every transaction begun from here on takes.
  dbs::Shortcuts shortcuts;

  struct Tx {
    std::shared_ptr<kvs::KvTransaction> tx;
    dbs::FrozenContext ctx;
  };
  Tx begin(bool write) {
    auto tx = std::make_shared<kvs::KvTransaction>(true, write, h.begin(write));
    tx->set_shortcuts(shortcuts);
    dbs::Context c = dbs::Context::new_root();
    c.set_shortcuts(shortcuts);
    c.replace_transaction(tx);
    c.set_index_caches(reg);
    return {tx, dbs::Context::freeze(std::move(c))};
  }
  void restart() {
    reg = std::make_shared<kvs::IndexStoreRegistry>();
    h.reopen();
  }
};

inline sql::Value as_value(const std::vector<double>& v) {
  sql::Array a;
  for (double x : v) a.emplace_back(x);
  return sql::Value(std::move(a));
}

// Four readers run read(reader) while a writer commits `writes` vectors
// (1000 + i, 0, 0), far from every query, under t:first_id and on; a failed
// write counts in `failed`. Returns once all have finished.
template <class Read>
void search_while_writing(Db& db, const sql::DefineIndexStatement& ix, Read read, int64_t writes, int64_t first_id,
                          std::atomic<int>& failed) {
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) readers.emplace_back([&read, r] { read(r); });
  std::thread writer([&] {
    for (int64_t i = 0; i < writes; ++i) {
      auto t = db.begin(true);
      auto ok = index_vector(t.ctx, db.opt, ix, std::nullopt,
                             std::vector<sql::Value>{as_value({1000.0 + double(i), 0, 0})},
                             sql::Thing{"t", sql::Id(first_id + i)});
      if (!ok || !t.tx->commit()) ++failed;
    }
  });
  for (auto& th : readers) th.join();
  writer.join();
}

}  // namespace qlr::engine::idx::vec::test_stored
