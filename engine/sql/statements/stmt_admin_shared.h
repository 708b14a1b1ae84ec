// The clause records that ACCESS and ALTER TABLE borrow from the data and
// DEFINE families (the WHERE condition, the change feed), seen through a
// few functions so that the admin records need only their declarations.
#pragma once

namespace qlr::engine::sql {

struct Cond;
struct ChangeFeed;
class SqlWriter;
class NodeHasher;

[[nodiscard]] bool cond_eq(const Cond& a, const Cond& b);
void hash_cond(const Cond& c, NodeHasher& h);
// "WHERE x".
void fmt_cond(const Cond& c, SqlWriter& w);

[[nodiscard]] bool changefeed_eq(const ChangeFeed& a, const ChangeFeed& b);
void hash_changefeed(const ChangeFeed& c, NodeHasher& h);
// "1d" or "1d INCLUDE ORIGINAL": the feed after its CHANGEFEED keyword.
void fmt_changefeed_body(const ChangeFeed& c, SqlWriter& w);

}  // namespace qlr::engine::sql
