// One datastore with the vector indexes' shared objects, for the stored
// index tests; `restart` drops them as a new process would and reopens the
// files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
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

  struct Tx {
    std::shared_ptr<kvs::KvTransaction> tx;
    dbs::FrozenContext ctx;
  };
  Tx begin(bool write) {
    auto tx = std::make_shared<kvs::KvTransaction>(true, write, h.begin(write));
    dbs::Context c = dbs::Context::new_root();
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

}  // namespace qlr::engine::idx::vec::test_stored
