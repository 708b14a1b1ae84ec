/*
 * Gives the ACCESS and ALTER TABLE code equality, hashing and text for conditions and change
 * feeds, mostly by forwarding to node operations.
 */
#include "engine/sql/statements/stmt_admin_shared.h"

#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {

bool cond_eq(const Cond& a, const Cond& b) { return node_eq(a, b); }
void hash_cond(const Cond& c, NodeHasher& h) { node_hash(c, h); }
void fmt_cond(const Cond& c, SqlWriter& w) { node_fmt(c, w); }

bool changefeed_eq(const ChangeFeed& a, const ChangeFeed& b) { return node_eq(a, b); }

void hash_changefeed(const ChangeFeed& c, NodeHasher& h) {
  h.add(c.expiry.secs());
  h.add(c.expiry.nanos());
  h.add(c.store_diff);
}

void fmt_changefeed_body(const ChangeFeed& c, SqlWriter& w) {
  w.write(c.expiry.to_string());
  // Nothing marks a feed without the flag, so the two forms differ only by this suffix.
  if (c.store_diff) w.write(" INCLUDE ORIGINAL");
}

}  // namespace qlr::engine::sql
