/*
 * Serialises function definitions and function removals and reads them back. The arguments are
 * stored as a count followed by name and kind pairs, with no revision of their own around the
 * list, so a change to that layout needs a new statement revision. The body, the kinds, the
 * permission and the authority limit go through their own codecs.
 */
#include "engine/sql/stored/stored_define_function.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth_limit.h"
#include "engine/sql/stored/stored_block.h"
#include "engine/sql/stored/stored_kind.h"
#include "engine/sql/stored/stored_permission.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// An argument is at least its name record (revision, length) and a kind
// record (revision, index).
constexpr size_t kMinArgumentBytes = 4;

}  // namespace

RevisionResult<void> Stored<DefineFunctionStatement>::write(const DefineFunctionStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  varint_write_u64(out, s.args.size());
  for (const auto& [name, kind] : s.args) {
    write_ident(out, name);
    QLR_TRY_VOID(Stored<Kind>::write(kind, out));
  }
  QLR_TRY_VOID(Stored<Block>::write(s.block, out));
  write_option_tag(out, s.comment.has_value());
  if (s.comment) write_strand(out, *s.comment);
  QLR_TRY_VOID(Stored<Permission>::write(s.permissions, out));
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  QLR_TRY_VOID(write_optional_kind(s.returns, out));
  return Stored<AuthLimit>::write(s.auth_limit, out);
}

RevisionResult<DefineFunctionStatement> Stored<DefineFunctionStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineFunctionStatement", 1, current_revision));
  DefineFunctionStatement s;
  s.name = QLR_TRY(read_ident(in));
  // With at least four bytes per argument, a count of 3 needs 12 bytes or more, and read_count is
  // given that minimum. A count of 0 leaves args empty.
  const size_t count = QLR_TRY(read_count(in, kMinArgumentBytes));
  for (size_t i = 0; i < count; ++i) {
    // The name is read into a local first because C++ does not fix the order in which call
    // arguments are evaluated. With both reads inside emplace_back, the kind could be read before
    // the name.
    std::string name = QLR_TRY(read_ident(in));
    s.args.emplace_back(std::move(name), QLR_TRY(Stored<Kind>::read(in)));
  }
  s.block = QLR_TRY(Stored<Block>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.comment = QLR_TRY(read_strand(in));
  s.permissions = QLR_TRY(Stored<Permission>::read(in));
  if (revision >= 2) s.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 3) s.overwrite = QLR_TRY(read_bool(in));
  // An empty returns can mean either a record older than revision 4 or a newer one stored without
  // a return type.
  if (revision >= 4) s.returns = QLR_TRY(read_optional_kind(in));
  // Revision 4 records end at the return type, so the limit is supplied here as root level and
  // Owner.
  s.auth_limit = revision >= 5 ? QLR_TRY(Stored<AuthLimit>::read(in)) : AuthLimit{Level::root(), AuthLimit::Role::Owner};
  return s;
}

RevisionResult<void> Stored<RemoveFunctionStatement>::write(const RemoveFunctionStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  write_bool(out, s.if_exists);
  return {};
}

RevisionResult<RemoveFunctionStatement> Stored<RemoveFunctionStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveFunctionStatement", 1, current_revision));
  RemoveFunctionStatement s;
  s.name = QLR_TRY(read_ident(in));
  // Revision 1 holds the name alone.
  if (revision >= 2) s.if_exists = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
