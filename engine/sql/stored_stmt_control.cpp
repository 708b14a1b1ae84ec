/*
 * Stores control and administrative statements, each as a revision followed by its fields in a
 * fixed order with nothing to name them, so each read must mirror its write step by step. Nested
 * values, blocks, clauses and durations go through their own codecs, and the first failure is
 * passed straight up. INFO is the one record here that is read at several revisions; the others
 * accept revision 1 or are refused. Statements whose payload has no stored form return an error in
 * both directions.
 */
#include "engine/sql/stored_stmt_control.h"

#include "engine/sql/stmt_admin.h"
#include "engine/sql/stmt_control.h"
#include "engine/sql/stored_base.h"
#include "engine/sql/stored_block.h"
#include "engine/sql/stored_clauses.h"
#include "engine/sql/stored_cond.h"
#include "engine/sql/stored_fields.h"
#include "engine/sql/stored_value.h"
#include "engine/sql/stored_variants.h"

namespace qlr::engine::sql {

namespace {

// Versionstamp has to stay the last kind, since the count is taken from it and bounds the index
// read for a ShowSince.
constexpr uint32_t kShowSinceKinds = variants_through(ShowSince::Kind::Versionstamp);

// Builds the serialize-side error; unsupported_read gives the same text as a deserialize error, so
// the caller can tell which direction failed.
RevisionError unsupported_write(std::string_view what) {
  return RevisionError::serialize("the stored form of " + std::string(what) + " is not yet supported");
}
RevisionError unsupported_read(std::string_view what) {
  return RevisionError::deserialize("the stored form of " + std::string(what) + " is not yet supported");
}

// A statement without fields is stored as its revision alone.
RevisionResult<void> write_unit(Sink& out) {
  out.push_back(1);
  return {};
}

// The variant an INFO record of `revision` means by `index`; revisions 2
// and 3 used odd indexes only.
std::optional<InfoStatement::Kind> info_kind(uint16_t revision, uint32_t index) {
  using K = InfoStatement::Kind;
  // The same index can mean different things across revisions, so these two need their own table:
  // index 3 is Ns here, while in the other revisions it is cast directly to the fourth kind.
  if (revision == 2 || revision == 3) {
    switch (index) {
      case 1: return K::Root;
      case 3: return K::Ns;
      case 5: return K::Db;
      case 7: return K::Tb;
      case 9: return K::User;
      case 10: if (revision == 3) return K::Index; return std::nullopt;
      default: return std::nullopt;
    }
  }
  // The other revisions number the kinds from 0 without gaps, and the index is cast directly, so
  // the order of the enum is part of the stored format. Revision 1 has five kinds: index 5 is
  // refused there but accepted in revisions 4 and 5.
  const uint32_t count = revision == 1 ? 5 : 6;
  if (index >= count) return std::nullopt;
  return static_cast<K>(index);
}

}  // namespace

// Defines both directions for a statement without fields. The type name is also passed as text to
// read_revision, so renaming a type changes that text too.
#define QLR_STORED_UNIT(T)                                              \
  RevisionResult<void> Stored<T>::write(const T&, Sink& out) { return write_unit(out); } \
  RevisionResult<T> Stored<T>::read(Source& in) {                       \
    QLR_TRY(read_revision(in, #T, 1, 1));                               \
    return T{};                                                         \
  }
QLR_STORED_UNIT(BeginStatement)
QLR_STORED_UNIT(BreakStatement)
QLR_STORED_UNIT(CancelStatement)
QLR_STORED_UNIT(CommitStatement)
#undef QLR_STORED_UNIT

RevisionResult<void> Stored<ForeachStatement>::write(const ForeachStatement& s, Sink& out) {
  out.push_back(1);
  write_param(out, s.param);
  QLR_TRY_VOID(Stored<Value>::write(s.range, out));
  // The parameter, the range and the body are stored back to back, so the block can only be found
  // by reading the two before it.
  return Stored<Block>::write(s.block, out);
}

RevisionResult<ForeachStatement> Stored<ForeachStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "ForeachStatement", 1, 1));
  ForeachStatement s;
  s.param = QLR_TRY(read_param(in));
  s.range = QLR_TRY(Stored<Value>::read(in));
  s.block = QLR_TRY(Stored<Block>::read(in));
  return s;
}

RevisionResult<void> Stored<IfelseStatement>::write(const IfelseStatement& s, Sink& out) {
  out.push_back(1);
  // The number of branches goes first, then a condition and a body for each. The optional closing
  // branch follows outside that count, so a statement with two branches and a closing one stores
  // the count 2.
  varint_write_u64(out, s.exprs.size());
  for (const auto& [cond, body] : s.exprs) {
    QLR_TRY_VOID(Stored<Value>::write(cond, out));
    QLR_TRY_VOID(Stored<Value>::write(body, out));
  }
  return write_optional(s.close, out);
}

RevisionResult<IfelseStatement> Stored<IfelseStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "IfelseStatement", 1, 1));
  // Each branch holds two values of at least two bytes each.
  const size_t n = QLR_TRY(read_count(in, 4));
  IfelseStatement s;
  s.exprs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The condition is read into a local first. With both reads as arguments of one call, C++
    // would not fix which runs first, and the condition and body could be swapped.
    Value cond = QLR_TRY(Stored<Value>::read(in));
    s.exprs.emplace_back(std::move(cond), QLR_TRY(Stored<Value>::read(in)));
  }
  QLR_TRY_VOID(read_optional(in, s.close));
  return s;
}

RevisionResult<void> Stored<InfoStatement>::write(const InfoStatement& s, Sink& out) {
  using K = InfoStatement::Kind;
  // Writing uses revision 5 whatever revision the statement was read from, so the layouts below
  // are those of the newest form only.
  out.push_back(5);
  out.push_back(static_cast<uint8_t>(s.kind));
  // The version is an option tag and then, when present, a Version record. Db and Tb use it; the
  // other kinds write no tag at all, so adding one to them would change their layout.
  auto write_version = [&]() -> RevisionResult<void> {
    write_option_tag(out, s.version.has_value());
    if (s.version) return Stored<Version>::write(Version{*s.version}, out);
    return {};
  };
  switch (s.kind) {
    case K::Root:
    case K::Ns:
      write_bool(out, s.structured);
      return {};
    case K::Db:
      write_bool(out, s.structured);
      return write_version();
    case K::Tb:
      write_ident(out, s.name);
      write_bool(out, s.structured);
      return write_version();
    case K::User:
      // For User the name and the optional base come before the flag, the same order in which the
      // reader takes them.
      write_ident(out, s.name);
      QLR_TRY_VOID(write_optional(s.base, out));
      write_bool(out, s.structured);
      return {};
    case K::Index:
      write_ident(out, s.name);
      write_ident(out, s.table);
      write_bool(out, s.structured);
      return {};
  }
  return {};
}

// Reads revisions 1 to 5 into the one in-memory form. The index is translated by revision first,
// then the fields are taken according to the kind, and fields that a revision did not have keep
// the defaults of InfoStatement.
RevisionResult<InfoStatement> Stored<InfoStatement>::read(Source& in) {
  using K = InfoStatement::Kind;
  const uint16_t revision = QLR_TRY(read_revision(in, "InfoStatement", 1, 5));
  // Read as a plain number and not with read_variant, because the valid indexes of revisions 2 and
  // 3 have gaps that a simple upper limit can't express.
  const uint32_t index = QLR_TRY(read_u32(in));
  const std::optional<K> kind = info_kind(revision, index);
  if (!kind) return fail(RevisionError::invalid_discriminant(index, "InfoStatement", revision));
  // The structured flag exists from revision 2 and the version from revision 5. A Db record of
  // revision 1 thus ends after its index, revision 4 adds the flag, and revision 5 adds the flag
  // and an option tag.
  const bool has_flag = revision >= 2;
  const bool has_version = revision >= 5;
  InfoStatement s;
  s.kind = *kind;
  auto read_version = [&]() -> RevisionResult<void> {
    // The revision is tested before the tag is read. In an older record no tag is there, and
    // reading one would consume the first byte of whatever follows.
    if (has_version && QLR_TRY(read_option_tag(in))) s.version = QLR_TRY(Stored<Version>::read(in)).value;
    return {};
  };
  switch (*kind) {
    case K::Root:
    case K::Ns:
      // Root, Ns, User and Index end with the flag and share the read after the switch. Db and Tb
      // return from inside it because their version comes after the flag.
      break;
    case K::Db:
      if (has_flag) s.structured = QLR_TRY(read_bool(in));
      QLR_TRY_VOID(read_version());
      return s;
    case K::Tb:
      s.name = QLR_TRY(read_ident(in));
      if (has_flag) s.structured = QLR_TRY(read_bool(in));
      QLR_TRY_VOID(read_version());
      return s;
    case K::User:
      s.name = QLR_TRY(read_ident(in));
      QLR_TRY_VOID(read_optional(in, s.base));
      break;
    case K::Index:
      s.name = QLR_TRY(read_ident(in));
      s.table = QLR_TRY(read_ident(in));
      break;
  }
  if (has_flag) s.structured = QLR_TRY(read_bool(in));
  return s;
}

RevisionResult<void> Stored<KillStatement>::write(const KillStatement& s, Sink& out) {
  out.push_back(1);
  return Stored<Value>::write(s.id, out);
}

RevisionResult<KillStatement> Stored<KillStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "KillStatement", 1, 1));
  return KillStatement{QLR_TRY(Stored<Value>::read(in))};
}

RevisionResult<void> Stored<LiveStatement>::write(const LiveStatement& s, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(Stored<Uuid>::write(s.id, out));
  QLR_TRY_VOID(Stored<Uuid>::write(s.node, out));
  QLR_TRY_VOID(Stored<Fields>::write(s.expr, out));
  QLR_TRY_VOID(Stored<Value>::write(s.what, out));
  // The remaining fields are optional and keep this order: condition, fetch list, authentication,
  // session.
  QLR_TRY_VOID(write_optional(s.cond, out));
  write_option_tag(out, s.fetch.has_value());
  if (s.fetch) QLR_TRY_VOID(write_fetchs(*s.fetch, out));
  // A live query with authentication can't be stored, and the call fails here with the earlier
  // fields already in out. Without it, the false tag below still has to be written, because the
  // reader expects a tag between fetch and session.
  if (s.auth) return fail(unsupported_write("a live query's authentication"));
  write_option_tag(out, false);
  return write_optional(s.session, out);
}

RevisionResult<LiveStatement> Stored<LiveStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "LiveStatement", 1, 1));
  LiveStatement s;
  s.id = QLR_TRY(Stored<Uuid>::read(in));
  s.node = QLR_TRY(Stored<Uuid>::read(in));
  s.expr = QLR_TRY(Stored<Fields>::read(in));
  s.what = QLR_TRY(Stored<Value>::read(in));
  QLR_TRY_VOID(read_optional(in, s.cond));
  if (QLR_TRY(read_option_tag(in))) s.fetch = QLR_TRY(read_fetchs(in));
  // A set tag means a payload that can't be read. Its length is unknown here, so it can't be
  // skipped to reach the session, and the whole record is refused.
  if (QLR_TRY(read_option_tag(in))) return fail(unsupported_read("a live query's authentication"));
  QLR_TRY_VOID(read_optional(in, s.session));
  return s;
}

RevisionResult<void> Stored<OptionStatement>::write(const OptionStatement& s, Sink& out) {
  out.push_back(1);
  write_ident(out, s.name);
  write_bool(out, s.what);
  return {};
}

RevisionResult<OptionStatement> Stored<OptionStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "OptionStatement", 1, 1));
  OptionStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.what = QLR_TRY(read_bool(in));
  return s;
}

RevisionResult<void> Stored<OutputStatement>::write(const OutputStatement& s, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(Stored<Value>::write(s.what, out));
  // The fetch list is optional and comes last, so without one the record ends at this tag.
  write_option_tag(out, s.fetch.has_value());
  if (s.fetch) return write_fetchs(*s.fetch, out);
  return {};
}

RevisionResult<OutputStatement> Stored<OutputStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "OutputStatement", 1, 1));
  OutputStatement s;
  s.what = QLR_TRY(Stored<Value>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.fetch = QLR_TRY(read_fetchs(in));
  return s;
}

RevisionResult<void> Stored<ShowSince>::write(const ShowSince& s, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(s.kind));
  // Just one of the two payloads is stored, and the kind index before it says which: a Datetime
  // for Timestamp, otherwise the versionstamp as a varint.
  if (s.kind == ShowSince::Kind::Timestamp) return Stored<Datetime>::write(s.timestamp, out);
  varint_write_u64(out, s.versionstamp);
  return {};
}

RevisionResult<ShowSince> Stored<ShowSince>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "ShowSince", 1, 1));
  ShowSince s;
  // The cast is made only after read_variant has checked the index against kShowSinceKinds, and
  // the kind decides which field is filled; the other keeps its default.
  s.kind = static_cast<ShowSince::Kind>(QLR_TRY(read_variant(in, "ShowSince", revision, kShowSinceKinds)));
  if (s.kind == ShowSince::Kind::Timestamp) {
    s.timestamp = QLR_TRY(Stored<Datetime>::read(in));
  } else {
    s.versionstamp = QLR_TRY(varint_read_u64(in));
  }
  return s;
}

RevisionResult<void> Stored<ShowStatement>::write(const ShowStatement& s, Sink& out) {
  out.push_back(1);
  // The table is optional; without one the tag is followed directly by the since record.
  write_option_tag(out, s.table.has_value());
  if (s.table) write_table(out, *s.table);
  QLR_TRY_VOID(Stored<ShowSince>::write(s.since, out));
  write_option_tag(out, s.limit.has_value());
  if (s.limit) varint_write_u64(out, *s.limit);
  return {};
}

RevisionResult<ShowStatement> Stored<ShowStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "ShowStatement", 1, 1));
  ShowStatement s;
  if (QLR_TRY(read_option_tag(in))) s.table = QLR_TRY(read_table(in));
  s.since = QLR_TRY(Stored<ShowSince>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.limit = QLR_TRY(read_u32(in));
  return s;
}

RevisionResult<void> Stored<SleepStatement>::write(const SleepStatement& s, Sink& out) {
  out.push_back(1);
  return Stored<Duration>::write(s.duration, out);
}

RevisionResult<SleepStatement> Stored<SleepStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "SleepStatement", 1, 1));
  return SleepStatement{QLR_TRY(Stored<Duration>::read(in))};
}

RevisionResult<void> Stored<ThrowStatement>::write(const ThrowStatement& s, Sink& out) {
  out.push_back(1);
  return Stored<Value>::write(s.error, out);
}

RevisionResult<ThrowStatement> Stored<ThrowStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "ThrowStatement", 1, 1));
  return ThrowStatement{QLR_TRY(Stored<Value>::read(in))};
}

// REBUILD and ALTER: the frame of their one form is stored, its payload not
// yet, so a record fails after the variant index.
RevisionResult<void> Stored<RebuildStatement>::write(const RebuildStatement&, Sink&) {
  return fail(unsupported_write("REBUILD INDEX statements"));
}

RevisionResult<RebuildStatement> Stored<RebuildStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RebuildStatement", 1, 1));
  // The index is read only to validate the frame: a bad revision or variant reports its own error,
  // and a well-formed record gets the unsupported one.
  QLR_TRY(read_variant(in, "RebuildStatement", revision, 1));
  return fail(unsupported_read("REBUILD INDEX statements"));
}

RevisionResult<void> Stored<AlterStatement>::write(const AlterStatement&, Sink&) {
  return fail(unsupported_write("ALTER TABLE statements"));
}

RevisionResult<AlterStatement> Stored<AlterStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "AlterStatement", 1, 1));
  QLR_TRY(read_variant(in, "AlterStatement", revision, 1));
  return fail(unsupported_read("ALTER TABLE statements"));
}

// For statements with no stored form at all. Unlike REBUILD and ALTER, the read takes nothing from
// the input before it fails.
#define QLR_STORED_UNKNOWN(T, what)                                                                       \
  RevisionResult<void> Stored<T>::write(const T&, Sink&) { return fail(unsupported_write(what)); }        \
  RevisionResult<T> Stored<T>::read(Source&) { return fail(unsupported_read(what)); }
QLR_STORED_UNKNOWN(AnalyzeStatement, "ANALYZE statements")
QLR_STORED_UNKNOWN(SetStatement, "LET statements")
QLR_STORED_UNKNOWN(UseStatement, "USE statements")
#undef QLR_STORED_UNKNOWN

}  // namespace qlr::engine::sql
