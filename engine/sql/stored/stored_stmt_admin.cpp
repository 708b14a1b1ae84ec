/*
 * Encodes and decodes the three statement families that are themselves enumerations of smaller
 * statements. Each writer emits a revision byte and a variant index, then delegates to the codec
 * of the chosen variant; each reader checks both numbers before it picks the payload type. Only
 * DEFINE has older layouts, so its index is first translated to the current numbering, and its
 * retired variants are converted to access definitions while being read. Writing uses the newest
 * layout whatever revision a statement was read from.
 */
#include "engine/sql/stored/stored_stmt_admin.h"

#include <type_traits>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_access_grant.h"
#include "engine/sql/stored/stored_access_show.h"
#include "engine/sql/stored/stored_api.h"
#include "engine/sql/stored/stored_config.h"
#include "engine/sql/stored/stored_define_access.h"
#include "engine/sql/stored/stored_define_analyzer.h"
#include "engine/sql/stored/stored_define_database.h"
#include "engine/sql/stored/stored_define_event.h"
#include "engine/sql/stored/stored_define_field.h"
#include "engine/sql/stored/stored_define_function.h"
#include "engine/sql/stored/stored_define_index.h"
#include "engine/sql/stored/stored_define_legacy.h"
#include "engine/sql/stored/stored_define_model.h"
#include "engine/sql/stored/stored_define_namespace.h"
#include "engine/sql/stored/stored_define_param.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/stored/stored_define_user.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

// T is named by the callers that visit a variant and deduced by those that pass a member; either
// way it selects the Stored codec, which writes its own revision.
template <class T>
RevisionResult<void> write_admin_payload(const T& v, Sink& out) {
  return Stored<T>::write(v, out);
}

template <class T>
RevisionResult<T> read_payload(Source& in) {
  return Stored<T>::read(in);
}

// Reads the payload and boxes it, since a DefineStatement holds its variants by pointer. A failed
// read returns its error before anything is boxed.
template <class T>
RevisionResult<DefineStatement> read_define(Source& in) {
  return DefineStatement(boxed<T>(QLR_TRY(read_payload<T>(in))));
}

// The current variant of DEFINE index `index` in a `revision` record; the
// retired token (4) and scope (5) variants of revision 1 map to nothing.
std::optional<DefineKind> define_kind(uint16_t revision, uint32_t index) {
  // In revision 1, indexes 0 to 3 are unchanged and 6 to 12 drop by two, so 6 becomes 4 (Param)
  // and 12 becomes 10 (Model). Index 13 is tested before the subtraction because 13 - 2 = 11 is
  // the place Access has now, not Config. From revision 2 on the index is the enum value itself.
  if (revision == 1) {
    if (index < 4) return static_cast<DefineKind>(index);
    if (index < 6) return std::nullopt;
    if (index == 13) return DefineKind::Config;
    return static_cast<DefineKind>(index - 2);  // Param .. Model
  }
  return static_cast<DefineKind>(index);
}

}  // namespace

RevisionResult<void> Stored<DefineStatement>::write(const DefineStatement& s, Sink& out) {
  out.push_back(3);
  // The enum value goes out as the variant index, so reordering DefineKind would change the
  // meaning of records already stored.
  out.push_back(static_cast<uint8_t>(s.kind()));
  return std::visit(
      [&](const auto& box) -> RevisionResult<void> {
        using T = std::remove_const_t<typename std::decay_t<decltype(box)>::element_type>;
        return write_admin_payload<T>(*box, out);
      },
      s.body);
}

RevisionResult<DefineStatement> Stored<DefineStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineStatement", 1, 3));
  // Revisions 1 and 3 both have 14 variants, but not the same ones; revision 2 ends at index 12.
  const uint32_t count = revision == 2 ? 13 : 14;
  const uint32_t index = QLR_TRY(read_variant(in, "DefineStatement", revision, count));
  const std::optional<DefineKind> kind = define_kind(revision, index);
  if (!kind) {
    // An empty kind arises for indexes 4 and 5 of revision 1 alone, so anything other than 4 here
    // is the scope form. The result is an ordinary access definition, and writing it again stores
    // it as Access at revision 3.
    auto access = index == 4 ? read_legacy_token(in) : read_legacy_scope(in);
    if (!access) return fail(std::move(access.error()));
    return DefineStatement(boxed<DefineAccessStatement>(std::move(*access)));
  }
  switch (*kind) {
    case DefineKind::Namespace: return read_define<DefineNamespaceStatement>(in);
    case DefineKind::Database: return read_define<DefineDatabaseStatement>(in);
    case DefineKind::Function: return read_define<DefineFunctionStatement>(in);
    case DefineKind::Analyzer: return read_define<DefineAnalyzerStatement>(in);
    case DefineKind::Param: return read_define<DefineParamStatement>(in);
    case DefineKind::Table: return read_define<DefineTableStatement>(in);
    case DefineKind::Event: return read_define<DefineEventStatement>(in);
    case DefineKind::Field: return read_define<DefineFieldStatement>(in);
    case DefineKind::Index: return read_define<DefineIndexStatement>(in);
    case DefineKind::User: return read_define<DefineUserStatement>(in);
    case DefineKind::Model: return read_define<DefineModelStatement>(in);
    case DefineKind::Access: return read_define<DefineAccessStatement>(in);
    case DefineKind::Config: return read_define<DefineConfigStatement>(in);
    case DefineKind::Api: return read_define<DefineApiStatement>(in);
  }
  // Reached if the kind matches none of the cases; the error carries the index as stored, not the
  // translated one.
  return fail(RevisionError::invalid_discriminant(index, "DefineStatement", revision));
}

RevisionResult<void> Stored<RemoveStatement>::write(const RemoveStatement& s, Sink& out) {
  out.push_back(1);
  // The index is the alternative's position in RemoveStatement::Body, so that order is part of the
  // stored form.
  out.push_back(static_cast<uint8_t>(s.body.index()));
  return std::visit([&](const auto& v) { return write_admin_payload<std::decay_t<decltype(v)>>(v, out); }, s.body);
}

namespace {

template <size_t I>
RevisionResult<RemoveStatement> read_remove(Source& in) {
  using T = std::variant_alternative_t<I, RemoveStatement::Body>;
  // Constructing by position rather than by type ties the result to the stored index, even if two
  // alternatives were to share a type.
  return RemoveStatement{RemoveStatement::Body(std::in_place_index<I>, QLR_TRY(read_payload<T>(in)))};
}

template <size_t... I>
RevisionResult<RemoveStatement> read_remove_at(Source& in, uint32_t index, std::index_sequence<I...>) {
  using Reader = RevisionResult<RemoveStatement> (*)(Source&);
  // One reader for each alternative, in variant order. The index is used unchecked, so the caller
  // has to limit it first.
  static constexpr Reader kReaders[] = {&read_remove<I>...};
  return kReaders[index](in);
}

}  // namespace

RevisionResult<RemoveStatement> Stored<RemoveStatement>::read(Source& in) {
  // Taken from the variant itself, so the limit given to read_variant and the size of the reader
  // table cannot drift apart.
  constexpr size_t kKinds = std::variant_size_v<RemoveStatement::Body>;
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveStatement", 1, 1));
  const uint32_t index = QLR_TRY(read_variant(in, "RemoveStatement", revision, kKinds));
  return read_remove_at(in, index, std::make_index_sequence<kKinds>{});
}

RevisionResult<void> Stored<AccessStatement>::write(const AccessStatement& s, Sink& out) {
  using K = AccessStatement::Kind;
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(s.kind));
  // The statement has a separate member for each kind. Just the one that `kind` names is stored,
  // and whatever the others hold is dropped.
  switch (s.kind) {
    case K::Grant: return write_admin_payload(s.grant, out);
    case K::Show: return write_admin_payload(s.show, out);
    case K::Revoke: return write_admin_payload(s.revoke, out);
    case K::Purge: return write_admin_payload(s.purge, out);
  }
  return {};
}

RevisionResult<AccessStatement> Stored<AccessStatement>::read(Source& in) {
  using K = AccessStatement::Kind;
  const uint16_t revision = QLR_TRY(read_revision(in, "AccessStatement", 1, 1));
  AccessStatement s;
  // The limit is derived from Purge as the last kind; a kind placed after it would need this bound
  // moved. The members not selected below keep their defaults.
  s.kind = static_cast<K>(QLR_TRY(read_variant(in, "AccessStatement", revision, variants_through(K::Purge))));
  switch (s.kind) {
    case K::Grant: s.grant = QLR_TRY(read_payload<AccessStatementGrant>(in)); break;
    case K::Show: s.show = QLR_TRY(read_payload<AccessStatementShow>(in)); break;
    case K::Revoke: s.revoke = QLR_TRY(read_payload<AccessStatementRevoke>(in)); break;
    case K::Purge: s.purge = QLR_TRY(read_payload<AccessStatementPurge>(in)); break;
  }
  return s;
}

}  // namespace qlr::engine::sql
