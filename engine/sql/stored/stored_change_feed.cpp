/*
 * Stores a change-feed setting and its optional wrapper, writing the newest layout while still
 * reading the earlier one.
 */
#include "engine/sql/stored/stored_change_feed.h"

#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<ChangeFeed>::write(const ChangeFeed& c, Sink& out) {
  out.push_back(current_revision);
  write_time_span(out, c.expiry);
  write_bool(out, c.store_diff);
  return {};
}

RevisionResult<ChangeFeed> Stored<ChangeFeed>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "ChangeFeed", 1, 2));
  ChangeFeed c;
  c.expiry = QLR_TRY(read_time_span(in));
  // A revision 1 record ends after the time span. Reading a flag there would swallow the first
  // byte of whatever follows, so store_diff keeps the value a new ChangeFeed has.
  if (revision >= 2) c.store_diff = QLR_TRY(read_bool(in));
  return c;
}

RevisionResult<void> write_optional_change_feed(const std::optional<ChangeFeed>& c, Sink& out) {
  write_option_tag(out, c.has_value());
  if (c) return Stored<ChangeFeed>::write(*c, out);
  return {};
}

RevisionResult<std::optional<ChangeFeed>> read_optional_change_feed(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<ChangeFeed>{};
  return std::optional<ChangeFeed>{QLR_TRY(Stored<ChangeFeed>::read(in))};
}

}  // namespace qlr::engine::sql
