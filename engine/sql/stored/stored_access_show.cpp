/*
 * Writes and reads the SHOW record of ACCESS as a fixed sequence of fields, where each optional
 * one is preceded by a tag that is stored even when the value is absent. Both directions must keep
 * the same order.
 */
#include "engine/sql/stored/stored_access_show.h"

#include "engine/sql/stored/stored_base.h"
#include "engine/sql/stored/stored_cond.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<AccessStatementShow>::write(const AccessStatementShow& s, Sink& out) {
  out.push_back(1);
  write_ident(out, s.ac);
  write_option_tag(out, s.base.has_value());
  if (s.base) QLR_TRY_VOID(Stored<Base>::write(*s.base, out));
  write_option_tag(out, s.gr.has_value());
  if (s.gr) write_ident(out, *s.gr);
  // Null stands for no condition, so the pointer is tested before it is followed.
  write_option_tag(out, s.cond != nullptr);
  if (s.cond) QLR_TRY_VOID(Stored<Cond>::write(*s.cond, out));
  return {};
}

RevisionResult<AccessStatementShow> Stored<AccessStatementShow>::read(Source& in) {
  QLR_TRY(read_revision(in, "AccessStatementShow", 1, 1));
  AccessStatementShow s;
  s.ac = QLR_TRY(read_ident(in));
  if (QLR_TRY(read_option_tag(in))) s.base = QLR_TRY(Stored<Base>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.gr = QLR_TRY(read_ident(in));
  if (QLR_TRY(read_option_tag(in))) s.cond = boxed<Cond>(QLR_TRY(Stored<Cond>::read(in)));
  return s;
}

}  // namespace qlr::engine::sql
