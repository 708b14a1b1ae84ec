/*
 * Stores and restores the statements that steer execution, manage sessions, report information or
 * alter existing definitions. A writer emits its revision and then the fields in a fixed order,
 * and the matching reader consumes them in exactly that order, because the bytes carry no field
 * names or lengths to resynchronise on. Optional parts are preceded by a tag. Where a layout has
 * changed, the reader uses the revision to decide which fields are present and leaves the rest at
 * their defaults, while the writer knows the newest layout alone. The first failure ends the read
 * or write and is passed to the caller.
 */
#include "engine/sql/stored/stored_stmt_control.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/stored/stored_base.h"
#include "engine/sql/stored/stored_block.h"
#include "engine/sql/stored/stored_clauses.h"
#include "engine/sql/stored/stored_change_feed.h"
#include "engine/sql/stored/stored_cond.h"
#include "engine/sql/stored/stored_fields.h"
#include "engine/sql/stored/stored_kind.h"
#include "engine/sql/stored/stored_permissions.h"
#include "engine/sql/stored/stored_table_type.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

// Versionstamp is taken as the last kind, so this is the bound for the index of a stored SINCE.
constexpr uint32_t kShowSinceKinds = variants_through(ShowSince::Kind::Versionstamp);

// A statement without fields is its revision byte and nothing more.
RevisionResult<void> write_unit(Sink& out) {
  out.push_back(1);
  return {};
}

// The variant an INFO record of `revision` means by `index`; revisions 2
// and 3 used odd indexes only.
std::optional<InfoStatement::Kind> info_kind(uint16_t revision, uint32_t index) {
  using K = InfoStatement::Kind;
  // The same number means different things by revision: 7 is Tb in revisions 2 and 3, but out of
  // range in revisions 1, 4 and 5. Even indexes other than 10 are refused here, 0 included.
  if (revision == 2 || revision == 3) {
    switch (index) {
      case 1: return K::Root;
      case 3: return K::Ns;
      case 5: return K::Db;
      case 7: return K::Tb;
      case 9: return K::User;
      // Index 10 breaks the odd pattern and exists in revision 3 alone; a revision 2 record that
      // carries it is rejected.
      case 10: if (revision == 3) return K::Index; return std::nullopt;
      default: return std::nullopt;
    }
  }
  // These revisions number the kinds without gaps in enum order. Index 5 is refused in revision 1
  // and accepted in revisions 4 and 5.
  const uint32_t count = revision == 1 ? 5 : 6;
  if (index >= count) return std::nullopt;
  return static_cast<K>(index);
}

}  // namespace

// Defines both directions for a statement with no fields. #T turns the type's name into the text
// given to read_revision, so a type passed here also names itself there.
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
  // Parameter, range, block: the reader depends on this order. The range and the block can hold
  // further nested records, and a failure in either stops the write with the earlier bytes already
  // in the sink.
  out.push_back(1);
  write_param(out, s.param);
  QLR_TRY_VOID(Stored<Value>::write(s.range, out));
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
  // The count covers condition and body pairs. The closing ELSE is not counted; it follows the
  // pairs with a tag of its own, so an IF with two branches and an ELSE stores count 2, four
  // values, then a present tag and a fifth.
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
    // The condition is read in its own statement because the order in which function arguments are
    // evaluated is unspecified. With both reads inside emplace_back, the body could be taken from
    // the source first and the two would swap.
    Value cond = QLR_TRY(Stored<Value>::read(in));
    s.exprs.emplace_back(std::move(cond), QLR_TRY(Stored<Value>::read(in)));
  }
  QLR_TRY_VOID(read_optional(in, s.close));
  return s;
}

RevisionResult<void> Stored<InfoStatement>::write(const InfoStatement& s, Sink& out) {
  using K = InfoStatement::Kind;
  out.push_back(5);
  out.push_back(static_cast<uint8_t>(s.kind));
  // The clause is a tag, then a Version record if there is one. The field holds the bare value, so
  // it is wrapped in Version for the codec and unwrapped again by the reader. Db and Tb are the
  // kinds that store it.
  auto write_version = [&]() -> RevisionResult<void> {
    write_option_tag(out, s.version.has_value());
    if (s.version) return Stored<Version>::write(Version{*s.version}, out);
    return {};
  };
  // Each kind stores just the fields it uses, and the structure flag comes after the names but
  // before any version. A name set on a Root statement, for example, is not stored.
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
      write_ident(out, s.name);
      // The optional base lies between the user's name and the flag, so the reader has to take it
      // before the flag.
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

RevisionResult<InfoStatement> Stored<InfoStatement>::read(Source& in) {
  using K = InfoStatement::Kind;
  const uint16_t revision = QLR_TRY(read_revision(in, "InfoStatement", 1, 5));
  // The index is read as a plain number, not through read_variant, because the valid indexes of
  // revisions 2 and 3 are not one unbroken range that a count could describe. info_kind does the
  // checking.
  const uint32_t index = QLR_TRY(read_u32(in));
  const std::optional<K> kind = info_kind(revision, index);
  if (!kind) return fail(RevisionError::invalid_discriminant(index, "InfoStatement", revision));
  // A revision 1 record has no flag byte at all, so `structured` keeps its default there. Trying
  // to read the flag would consume the start of whatever follows.
  const bool has_flag = revision >= 2;
  const bool has_version = revision >= 5;
  InfoStatement s;
  s.kind = *kind;
  auto read_version = [&]() -> RevisionResult<void> {
    // The revision is tested first so that, before revision 5, not even the tag is taken from the
    // source.
    if (has_version && QLR_TRY(read_option_tag(in))) s.version = QLR_TRY(Stored<Version>::read(in)).value;
    return {};
  };
  // Db and Tb return from inside the switch because a version may follow their flag. The other
  // kinds end with the flag and break out to the shared read below it.
  switch (*kind) {
    case K::Root:
    case K::Ns:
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
  // The last field of Root, Ns, User and Index, read here once their own fields are done.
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
  // Both identifiers come first and carry no tag, so they are stored whatever their value. The
  // fields, the target and the optional clauses follow.
  QLR_TRY_VOID(Stored<Uuid>::write(s.id, out));
  QLR_TRY_VOID(Stored<Uuid>::write(s.node, out));
  QLR_TRY_VOID(Stored<Fields>::write(s.expr, out));
  QLR_TRY_VOID(Stored<Value>::write(s.what, out));
  QLR_TRY_VOID(write_optional(s.cond, out));
  // The fetch list has its own pair of helper functions, so the tag is written by hand here where
  // write_optional does it for other fields.
  write_option_tag(out, s.fetch.has_value());
  if (s.fetch) QLR_TRY_VOID(write_fetchs(*s.fetch, out));
  // A null pointer is the absent case. The Auth record itself is written, not the sharing, so two
  // statements that pointed at one Auth get separate copies when read back.
  write_option_tag(out, s.auth != nullptr);
  if (s.auth) QLR_TRY_VOID(Stored<Auth>::write(*s.auth, out));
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
  // Without a tag the pointer stays null, which the writer stores as absent again.
  if (QLR_TRY(read_option_tag(in))) s.auth = std::make_shared<const Auth>(QLR_TRY(Stored<Auth>::read(in)));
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
  // Without a FETCH clause the record ends at this tag.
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
  // Exactly one of the two fields is stored, chosen by the kind byte just written; the other is
  // lost. Anything that is not Timestamp goes out as a version stamp.
  if (s.kind == ShowSince::Kind::Timestamp) return Stored<Datetime>::write(s.timestamp, out);
  varint_write_u64(out, s.versionstamp);
  return {};
}

RevisionResult<ShowSince> Stored<ShowSince>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "ShowSince", 1, 1));
  ShowSince s;
  // The kind is bounded before the cast, so the else branch below stands for Versionstamp and no
  // other value.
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
  // Table and limit are each tagged, and the SINCE record between them is mandatory with a
  // revision of its own.
  write_option_tag(out, s.table.has_value());
  if (s.table) write_table(out, *s.table);
  QLR_TRY_VOID(Stored<ShowSince>::write(s.since, out));
  write_option_tag(out, s.limit.has_value());
  // Written through the 64-bit varint but read with read_u32, so a limit has to fit in 32 bits to
  // survive the round trip.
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

// REBUILD has one form, INDEX: the enum's revision 1, index 0, then the
// form's own record.
RevisionResult<void> Stored<RebuildStatement>::write(const RebuildStatement& s, Sink& out) {
  out.push_back(1);
  out.push_back(0);
  // This third byte is the revision of the nested INDEX record. The first two, 1 and 0, belong to
  // the enclosing REBUILD.
  out.push_back(1);
  write_ident(out, s.index.name);
  write_ident(out, s.index.what);
  write_bool(out, s.index.if_exists);
  return {};
}

RevisionResult<RebuildStatement> Stored<RebuildStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RebuildStatement", 1, 1));
  // With a count of 1, index 0 is the sole valid form. The result is not kept because there is
  // nothing to choose between.
  QLR_TRY(read_variant(in, "RebuildStatement", revision, 1));
  QLR_TRY(read_revision(in, "RebuildIndexStatement", 1, 1));
  RebuildStatement s;
  s.index.name = QLR_TRY(read_ident(in));
  s.index.what = QLR_TRY(read_ident(in));
  s.index.if_exists = QLR_TRY(read_bool(in));
  return s;
}

// ANALYZE has one form, INDEX: the table's name, then the index's.
RevisionResult<void> Stored<AnalyzeStatement>::write(const AnalyzeStatement& s, Sink& out) {
  out.push_back(1);
  // The form's index is followed directly by the names. Unlike REBUILD, this form has no nested
  // revision, and adding one would shift every field in records already stored.
  out.push_back(0);
  write_ident(out, s.table);
  write_ident(out, s.index);
  return {};
}

RevisionResult<AnalyzeStatement> Stored<AnalyzeStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "AnalyzeStatement", 1, 1));
  QLR_TRY(read_variant(in, "AnalyzeStatement", revision, 1));
  AnalyzeStatement s;
  s.table = QLR_TRY(read_ident(in));
  s.index = QLR_TRY(read_ident(in));
  return s;
}

namespace {

// Keeps three states apart: not given is the tag alone, while true and false are the tag followed
// by the value.
void write_opt_bool(Sink& out, const std::optional<bool>& v) {
  write_option_tag(out, v.has_value());
  if (v) write_bool(out, *v);
}

// An absent tag leaves `v` as it was, so callers pass a field that is still empty.
RevisionResult<void> read_opt_bool(Source& in, std::optional<bool>& v) {
  if (QLR_TRY(read_option_tag(in))) v = QLR_TRY(read_bool(in));
  return {};
}

}  // namespace

// ALTER has one form, TABLE. Its CHANGEFEED and COMMENT carry two tags:
// absent (leave as is), present but none (clear), present with a value.
RevisionResult<void> Stored<AlterStatement>::write(const AlterStatement& s, Sink& out) {
  const AlterTableStatement& t = s.table;
  out.push_back(1);
  out.push_back(0);
  out.push_back(1);
  write_ident(out, t.name);
  write_bool(out, t.if_exists);
  write_opt_bool(out, t.drop);
  write_opt_bool(out, t.full);
  QLR_TRY_VOID(write_optional(t.permissions, out));
  // Two levels are flattened into tags: the optional says whether the clause was given, the
  // pointer inside it whether there is a feed. Clearing is thus a present tag followed by an
  // absent one, and leaving the feed alone is a single absent tag.
  write_option_tag(out, t.changefeed.has_value());
  if (t.changefeed) {
    write_option_tag(out, *t.changefeed != nullptr);
    if (*t.changefeed) QLR_TRY_VOID(Stored<ChangeFeed>::write(**t.changefeed, out));
  }
  write_option_tag(out, t.comment.has_value());
  if (t.comment) {
    // Same scheme as the change feed, except that the inner level is an optional and not a
    // pointer.
    write_option_tag(out, t.comment->has_value());
    if (*t.comment) write_strand(out, **t.comment);
  }
  return write_optional(t.kind, out);
}

RevisionResult<AlterStatement> Stored<AlterStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "AlterStatement", 1, 1));
  QLR_TRY(read_variant(in, "AlterStatement", revision, 1));
  QLR_TRY(read_revision(in, "AlterTableStatement", 1, 1));
  AlterStatement s;
  AlterTableStatement& t = s.table;
  t.name = QLR_TRY(read_ident(in));
  t.if_exists = QLR_TRY(read_bool(in));
  QLR_TRY_VOID(read_opt_bool(in, t.drop));
  QLR_TRY_VOID(read_opt_bool(in, t.full));
  QLR_TRY_VOID(read_optional(in, t.permissions));
  if (QLR_TRY(read_option_tag(in))) {
    // Fills the outer level with an empty inner one before the second tag is read. Without this, a
    // stored "clear" would come back as "leave as is", since the second tag alone assigns nothing
    // when it is absent.
    t.changefeed.emplace();
    if (QLR_TRY(read_option_tag(in))) *t.changefeed = boxed<ChangeFeed>(QLR_TRY(Stored<ChangeFeed>::read(in)));
  }
  if (QLR_TRY(read_option_tag(in))) {
    // Engages the outer optional for the same reason, so that a cleared comment stays distinct
    // from one never mentioned.
    t.comment.emplace();
    if (QLR_TRY(read_option_tag(in))) *t.comment = QLR_TRY(read_strand(in));
  }
  QLR_TRY_VOID(read_optional(in, t.kind));
  return s;
}

RevisionResult<void> Stored<SetStatement>::write(const SetStatement& s, Sink& out) {
  // The declared kind is the last field, which lets the reader handle revision 1 by simply
  // stopping after the value.
  out.push_back(2);
  write_text(out, s.name);
  QLR_TRY_VOID(Stored<Value>::write(s.what, out));
  return write_optional(s.kind, out);
}

RevisionResult<SetStatement> Stored<SetStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "SetStatement", 1, 2));
  SetStatement s;
  s.name = QLR_TRY(read_text(in));
  s.what = QLR_TRY(Stored<Value>::read(in));
  // Revision 1 knew no declared kind.
  if (revision >= 2) QLR_TRY_VOID(read_optional(in, s.kind));
  return s;
}

namespace {

// An empty string that is present still gets a present tag, so it stays distinct from a missing
// one.
void write_opt_text(Sink& out, const std::optional<std::string>& text) {
  write_option_tag(out, text.has_value());
  if (text) write_text(out, *text);
}

// Assigns when the tag is present and otherwise leaves the target untouched.
RevisionResult<void> read_opt_text(Source& in, std::optional<std::string>& text) {
  if (QLR_TRY(read_option_tag(in))) text = QLR_TRY(read_text(in));
  return {};
}

}  // namespace

RevisionResult<void> Stored<UseStatement>::write(const UseStatement& s, Sink& out) {
  out.push_back(1);
  // Both tags are written even when one name is missing. USE with a database alone stores an
  // absent tag, then a present tag and the name, so the reader can tell which of the two it has.
  write_opt_text(out, s.ns);
  write_opt_text(out, s.db);
  return {};
}

RevisionResult<UseStatement> Stored<UseStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "UseStatement", 1, 1));
  UseStatement s;
  QLR_TRY_VOID(read_opt_text(in, s.ns));
  QLR_TRY_VOID(read_opt_text(in, s.db));
  return s;
}

}  // namespace qlr::engine::sql
