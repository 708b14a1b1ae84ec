/*
 * Encodes a level, a role and the optional pairing of both, each opening with its own revision.
 * The AuthLimit codec is built from the other two: the level's record, a presence tag, then the
 * role's record if there is one. Readers check a variant index against the bounds below before
 * casting it to an enum.
 */
#include "engine/sql/stored/stored_auth_limit.h"

#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {
// Both limits are tied to the enumerator named, so a variant added after Record or Owner must be
// named here, or reading refuses its index.
constexpr uint32_t kLevelKinds = variants_through(Level::Kind::Record);
constexpr uint32_t kRoleKinds = variants_through(AuthLimit::Role::Owner);
}  // namespace

RevisionResult<void> Stored<Level>::write(const Level& l, Sink& out) {
  out.push_back(1);
  // The kind alone decides how many texts follow: none for No and Root, one for Namespace, two for
  // Database, three for Record. No count is stored, so read must take the same number.
  varint_write_u64(out, static_cast<uint64_t>(l.kind()));
  switch (l.kind()) {
    case Level::Kind::No:
    case Level::Kind::Root:
      break;
    case Level::Kind::Namespace:
      write_text(out, l.ns());
      break;
    case Level::Kind::Database:
      write_text(out, l.ns());
      write_text(out, l.db());
      break;
    case Level::Kind::Record:
      write_text(out, l.ns());
      write_text(out, l.db());
      write_text(out, l.id());
      break;
  }
  return {};
}

RevisionResult<Level> Stored<Level>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Level", 1, 1));
  switch (static_cast<Level::Kind>(QLR_TRY(read_variant(in, "Level", revision, kLevelKinds)))) {
    case Level::Kind::No:
      return Level();
    case Level::Kind::Root:
      return Level::root();
    case Level::Kind::Namespace:
      return Level::from_namespace(QLR_TRY(read_text(in)));
    case Level::Kind::Database: {
      // Read in a statement of its own because function arguments have no fixed evaluation order,
      // and the texts must be taken in stored order.
      std::string ns = QLR_TRY(read_text(in));
      return Level::database(std::move(ns), QLR_TRY(read_text(in)));
    }
    case Level::Kind::Record: {
      std::string ns = QLR_TRY(read_text(in));
      std::string db = QLR_TRY(read_text(in));
      return Level::record(std::move(ns), std::move(db), QLR_TRY(read_text(in)));
    }
  }
  return Level();
}

RevisionResult<void> Stored<AuthLimit::Role>::write(AuthLimit::Role r, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(r));
  return {};
}

RevisionResult<AuthLimit::Role> Stored<AuthLimit::Role>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Role", 1, 1));
  return static_cast<AuthLimit::Role>(QLR_TRY(read_variant(in, "Role", revision, kRoleKinds)));
}

RevisionResult<void> Stored<AuthLimit>::write(const AuthLimit& a, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(Stored<Level>::write(a.level, out));
  write_option_tag(out, a.role.has_value());
  if (a.role) QLR_TRY_VOID(Stored<AuthLimit::Role>::write(*a.role, out));
  return {};
}

RevisionResult<AuthLimit> Stored<AuthLimit>::read(Source& in) {
  QLR_TRY(read_revision(in, "AuthLimit", 1, 1));
  AuthLimit a;
  a.level = QLR_TRY(Stored<Level>::read(in));
  if (QLR_TRY(read_option_tag(in))) a.role = QLR_TRY(Stored<AuthLimit::Role>::read(in));
  return a;
}

}  // namespace qlr::engine::sql
