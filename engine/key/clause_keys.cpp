/*
 * Turns parsed query syntax into key bytes and back. The put_ and encode_ functions append to an
 * Encoder, and the take_ and decode_ functions consume a Reader in the same order. The bytes carry
 * no member names, so a change of order or type on one side needs the same change on the other.
 * Helpers in clause_keys_impl handle parts and clauses and call the public functions for nested
 * idioms, blocks and data, which call the helpers again, so the two levels recurse through each
 * other. The first failure ends the walk and is passed up to the caller.
 */
#include "engine/key/clause_keys.h"

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/key/syntax_key_read.h"
#include "engine/key/syntax_keys.h"
#include "engine/key/value_key.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::key {

// Named (not anonymous) so that no helper here meets a namesake of another
// file of this layer in a unity batch.
namespace clause_keys_impl {

using sql::Value;

// The number of kinds, taken from the last enumerator, which Reader::variant gets as its bound. A
// kind added after the one named here is not counted until the constant names it instead.
constexpr uint32_t kPartKinds = static_cast<uint32_t>(sql::Part::Kind::RepeatRecurse) + 1;
constexpr uint32_t kDestructureKinds = static_cast<uint32_t>(sql::DestructurePart::Kind::Destructure) + 1;
constexpr uint32_t kInstructionKinds = static_cast<uint32_t>(sql::RecurseInstruction::Kind::Shortest) + 1;
constexpr uint32_t kDataKinds = static_cast<uint32_t>(sql::Data::Kind::UpdateExpression) + 1;

// The statements that block entries and subqueries hold, by their own
// variant index.
constexpr sql::StatementKind kEntryStatements[] = {
    sql::StatementKind::Value,   sql::StatementKind::Set,      sql::StatementKind::Ifelse,
    sql::StatementKind::Select,  sql::StatementKind::Create,   sql::StatementKind::Update,
    sql::StatementKind::Delete,  sql::StatementKind::Relate,   sql::StatementKind::Insert,
    sql::StatementKind::Output,  sql::StatementKind::Define,   sql::StatementKind::Remove,
    sql::StatementKind::Throw,   sql::StatementKind::Break,    sql::StatementKind::Continue,
    sql::StatementKind::Foreach, sql::StatementKind::Rebuild,  sql::StatementKind::Upsert,
    sql::StatementKind::Alter,
};
// This catches a wrong number of entries but not a wrong order. Two swapped entries show up only
// when put_wrapped compares a statement with the table and refuses it.
static_assert(std::size(kEntryStatements) == sql::kEntryKindCount);

// The same statement can have another index here than in a block: Output is 2 in this table and 9
// in kEntryStatements, Upsert is 12 here and 17 there. The tables are therefore not
// interchangeable, and reordering either one changes the bytes of existing keys.
constexpr sql::StatementKind kSubqueryStatements[] = {
    sql::StatementKind::Value,  sql::StatementKind::Ifelse, sql::StatementKind::Output, sql::StatementKind::Select,
    sql::StatementKind::Create, sql::StatementKind::Update, sql::StatementKind::Delete, sql::StatementKind::Relate,
    sql::StatementKind::Insert, sql::StatementKind::Define, sql::StatementKind::Remove, sql::StatementKind::Rebuild,
    sql::StatementKind::Upsert, sql::StatementKind::Alter,
};
static_assert(std::size(kSubqueryStatements) == sql::kSubqueryKindCount);


// Each item as one list element, then the list end.
template <class T, class F>
EncodeResult<void> put_list(Encoder& e, const std::vector<T>& items, F&& put) {
  for (const auto& x : items) {
    // The start position lets end_element look at what the element wrote and refuse one that reads
    // as the list end. Elements that open with a small variant index pass, since the first byte of
    // such a big-endian u32 is 0x00.
    const size_t start = e.begin_element();
    QLR_TRY_VOID(put(e, x));
    QLR_TRY_VOID(e.end_element(start));
  }
  // Written for an empty list too, so an empty list is the end byte alone and the reader needs no
  // count.
  e.seq_end();
  return {};
}

// The element type comes from the result of `take`, so any reader that returns a DecodeResult
// fits. No step here skips the end byte: the loop relies on at_seq_end to move past it when it
// answers true.
template <class F>
auto take_list(Reader& r, F&& take) -> DecodeResult<std::vector<typename decltype(take(r))::value_type>> {
  std::vector<typename decltype(take(r))::value_type> out;
  while (!QLR_TRY(r.at_seq_end())) out.push_back(QLR_TRY(take(r)));
  return out;
}

template <class T, class F>
EncodeResult<void> put_opt(Encoder& e, const std::optional<T>& v, F&& put) {
  // The tag keeps a missing clause apart from a present but empty one. A missing list is its tag
  // alone, while an empty list is its tag and then the list end.
  e.option_tag(v.has_value());
  if (v) return put(e, *v);
  return {};
}

template <class F>
auto take_opt(Reader& r, F&& take) -> DecodeResult<std::optional<typename decltype(take(r))::value_type>> {
  using T = typename decltype(take(r))::value_type;
  // The empty optional is spelled with its type so that it becomes a successful result without a
  // value, and not a failure.
  if (!QLR_TRY(r.option_tag())) return std::optional<T>();
  return std::optional<T>(QLR_TRY(take(r)));
}

DecodeResult<std::string> take_text(Reader& r) { return std::string(QLR_TRY(r.str())); }

EncodeResult<void> put_idiom(Encoder& e, const sql::Idiom& i) { return encode_idiom(e, i); }
EncodeResult<void> put_value(Encoder& e, const Value& v) { return encode_value(e, v); }

// Whole seconds as a u64, then nanoseconds as a u32. The reader is the shared decode_duration, so
// this order and these widths have to match that function.
EncodeResult<void> put_duration(Encoder& e, const sql::Duration& d) {
  e.u64(d.secs());
  e.u32(d.nanos());
  return {};
}

DecodeResult<sql::Duration> take_duration(Reader& r) { return decode_duration(r); }

// The operator writes its own bytes straight into the encoder's buffer. That call reports no
// failure, so the result exists only to give this function the same shape as the other writers.
EncodeResult<void> put_operator(Encoder& e, const sql::Operator& o) {
  o.serialize_key(e.out());
  return {};
}

EncodeResult<void> put_with(Encoder& e, const sql::With& w) {
  auto ok = w.serialize_key(e.out());
  // The clause reports a plain string, which is wrapped here so that callers see one error type.
  if (!ok) return fail(EncodeError{std::move(ok).error()});
  return {};
}

// A subject is its kind, its table and, for the Range kind only, an id range. The kind goes first
// so that the reader knows whether a range follows.
EncodeResult<void> put_subjects(Encoder& e, const std::vector<sql::GraphSubject>& what) {
  return put_list(e, what, [](Encoder& e, const sql::GraphSubject& s) -> EncodeResult<void> {
    e.variant(static_cast<uint32_t>(s.kind));
    QLR_TRY_VOID(e.str(s.table));
    if (s.kind == sql::GraphSubject::Kind::Range) return encode_id_range(e, s.range);
    return {};
  });
}

DecodeResult<std::vector<sql::GraphSubject>> take_subjects(Reader& r) {
  return take_list(r, [](Reader& r) -> DecodeResult<sql::GraphSubject> {
    sql::GraphSubject s;
    s.kind = static_cast<sql::GraphSubject::Kind>(
        QLR_TRY(r.variant(static_cast<uint32_t>(sql::GraphSubject::Kind::Range) + 1)));
    s.table = QLR_TRY(take_text(r));
    if (s.kind == sql::GraphSubject::Kind::Range) s.range = QLR_TRY(decode_id_range(r));
    return s;
  });
}

EncodeResult<void> put_idioms(Encoder& e, const std::vector<sql::Idiom>& list) { return put_list(e, list, put_idiom); }
DecodeResult<std::vector<sql::Idiom>> take_idioms(Reader& r) { return take_list(r, decode_idiom); }

// A random order is its index alone, without even a list end. An Order with no entries still has
// the end byte after its index, so the two stay distinct.
EncodeResult<void> put_ordering(Encoder& e, const sql::Ordering& o) {
  e.variant(static_cast<uint32_t>(o.kind));
  if (o.kind == sql::Ordering::Kind::Random) return {};
  return put_list(e, o.list, [](Encoder& e, const sql::Order& x) -> EncodeResult<void> {
    // The path opens the element, so an entry with an empty path begins with the list end byte and
    // put_list refuses it.
    QLR_TRY_VOID(encode_idiom(e, x.value));
    e.boolean(x.collate);
    e.boolean(x.numeric);
    e.boolean(x.direction);
    return {};
  });
}

DecodeResult<sql::Ordering> take_ordering(Reader& r) {
  sql::Ordering o;
  o.kind = static_cast<sql::Ordering::Kind>(QLR_TRY(r.variant(static_cast<uint32_t>(sql::Ordering::Kind::Order) + 1)));
  // Nothing was written after the index of a random order. Going on to read a list would consume
  // the bytes of the next member.
  if (o.kind == sql::Ordering::Kind::Random) return o;
  o.list = QLR_TRY(take_list(r, [](Reader& r) -> DecodeResult<sql::Order> {
    sql::Order x;
    x.value = QLR_TRY(decode_idiom(r));
    x.collate = QLR_TRY(r.boolean());
    x.numeric = QLR_TRY(r.boolean());
    x.direction = QLR_TRY(r.boolean());
    return x;
  }));
  return o;
}

// The subjects are the only clause here without an option tag. Condition, limit and start are bare
// values and split and group are bare idiom lists, not the clause records that SELECT uses, but
// the bytes come out alike because those records add nothing of their own.
EncodeResult<void> put_graph(Encoder& e, const sql::Graph& g) {
  e.variant(static_cast<uint32_t>(g.dir));
  QLR_TRY_VOID(put_opt(e, g.expr, encode_fields));
  QLR_TRY_VOID(put_subjects(e, g.what));
  QLR_TRY_VOID(put_opt(e, g.cond, put_value));
  QLR_TRY_VOID(put_opt(e, g.split, put_idioms));
  QLR_TRY_VOID(put_opt(e, g.group, put_idioms));
  QLR_TRY_VOID(put_opt(e, g.order, put_ordering));
  QLR_TRY_VOID(put_opt(e, g.limit, put_value));
  QLR_TRY_VOID(put_opt(e, g.start, put_value));
  return put_opt(e, g.alias, put_idiom);
}

// Reached only through take_part and so from inside decode_idiom, whose nesting level is still
// open while the clauses of the step are read.
DecodeResult<sql::Graph> take_graph(Reader& r) {
  sql::Graph g;
  g.dir = QLR_TRY(decode_dir(r));
  g.expr = QLR_TRY(take_opt(r, decode_fields));
  g.what = QLR_TRY(take_subjects(r));
  g.cond = QLR_TRY(take_opt(r, decode_value));
  g.split = QLR_TRY(take_opt(r, take_idioms));
  g.group = QLR_TRY(take_opt(r, take_idioms));
  g.order = QLR_TRY(take_opt(r, take_ordering));
  g.limit = QLR_TRY(take_opt(r, decode_value));
  g.start = QLR_TRY(take_opt(r, decode_value));
  g.alias = QLR_TRY(take_opt(r, decode_idiom));
  return g;
}

EncodeResult<void> put_destructure(Encoder& e, const sql::DestructurePart& d) {
  using K = sql::DestructurePart::Kind;
  e.variant(static_cast<uint32_t>(d.kind));
  // The field name is written for all four kinds, All included, so the reader can take it before
  // it looks at the kind.
  QLR_TRY_VOID(e.str(d.field));
  switch (d.kind) {
    case K::All:
    case K::Field: return {};
    case K::Aliased: return encode_idiom(e, d.path);
    // Nested entries use this same function, and each nested list has its own end byte. The reader
    // returns one level up at each of those bytes.
    case K::Destructure: return put_list(e, d.entries, put_destructure);
  }
  return {};
}

DecodeResult<sql::DestructurePart> take_destructure(Reader& r) {
  using K = sql::DestructurePart::Kind;
  // Idioms and blocks nest without passing through a value: the same bound.
  QLR_DEEPER_ON_FRESH_STACK(take_destructure(r));
  Reader::Nesting depth(r);
  // The check comes before any byte is read, so input that nests too far ends in a decode error
  // and not in unbounded recursion.
  if (depth.too_deep()) return fail(DecodeError::msg("idiom nested too deeply"));
  sql::DestructurePart d;
  d.kind = static_cast<K>(QLR_TRY(r.variant(kDestructureKinds)));
  d.field = QLR_TRY(take_text(r));
  // Only these two kinds have something after the field name. For All and Field the record is
  // already complete, and path and entries stay empty.
  if (d.kind == K::Aliased) d.path = QLR_TRY(decode_idiom(r));
  if (d.kind == K::Destructure) d.entries = QLR_TRY(take_list(r, take_destructure));
  return d;
}

EncodeResult<void> put_instruction(Encoder& e, const sql::RecurseInstruction& ins) {
  e.variant(static_cast<uint32_t>(ins.kind));
  if (ins.kind == sql::RecurseInstruction::Kind::Shortest) {
    // The reader takes exactly one target for Shortest, so no target or several cannot be
    // represented. The check also keeps the access to element 0 in range.
    if (ins.expects.size() != 1) return fail(EncodeError{"a shortest-path instruction holds no target"});
    QLR_TRY_VOID(encode_value(e, ins.expects[0]));
  }
  // The flag follows the target, not the kind. For the other kinds, which have no target, it comes
  // directly after the index.
  e.boolean(ins.inclusive);
  return {};
}

DecodeResult<sql::RecurseInstruction> take_instruction(Reader& r) {
  sql::RecurseInstruction ins;
  ins.kind = static_cast<sql::RecurseInstruction::Kind>(QLR_TRY(r.variant(kInstructionKinds)));
  if (ins.kind == sql::RecurseInstruction::Kind::Shortest) ins.expects.push_back(QLR_TRY(decode_value(r)));
  ins.inclusive = QLR_TRY(r.boolean());
  return ins;
}

// Neither write reports a failure, so this returns nothing and callers need no error check, unlike
// with put_opt.
void put_opt_u32(Encoder& e, const std::optional<uint32_t>& v) {
  e.option_tag(v.has_value());
  if (v) e.u32(*v);
}

DecodeResult<std::optional<uint32_t>> take_opt_u32(Reader& r) {
  if (!QLR_TRY(r.option_tag())) return std::optional<uint32_t>();
  return std::optional<uint32_t>(QLR_TRY(r.u32()));
}

// Writes the kind index and then only the members that this kind uses. Whatever else the part
// holds is left out, so two parts that differ only in members their kind does not use get the same
// bytes.
EncodeResult<void> put_part(Encoder& e, const sql::Part& p) {
  using K = sql::Part::Kind;
  e.variant(static_cast<uint32_t>(p.kind));
  switch (p.kind) {
    // For these kinds the index is the whole part.
    case K::All:
    case K::Flatten:
    case K::Last:
    case K::First:
    case K::Optional:
    case K::Doc:
    case K::RepeatRecurse: return {};
    case K::Field: return e.str(p.name);
    case K::Index: encode_number(e, p.index); return {};
    case K::Where:
    case K::Value:
    case K::Start:
      // These kinds keep their single operand in the list that Method uses for its arguments. The
      // value is written without a count or an end byte, so it has to be exactly one.
      if (p.values.size() != 1) return fail(EncodeError{"a path part holds no value"});
      return encode_value(e, p.values[0]);
    case K::Graph:
      // The graph is held by pointer, so a missing one is refused before it is dereferenced.
      if (!p.graph) return fail(EncodeError{"a graph path part holds no graph"});
      return put_graph(e, *p.graph);
    case K::Method:
      QLR_TRY_VOID(e.str(p.name));
      // A method can have any number of arguments, so they are written as a list and not as the
      // single bare value of the kinds above.
      return encode_values(e, p.values);
    case K::Destructure: return put_list(e, p.destructure, put_destructure);
    case K::Recurse: {
      e.variant(static_cast<uint32_t>(p.recurse.kind));
      // A fixed recursion has one plain depth, a range has two optional bounds. A fixed depth of 3
      // is the kind and the u32 3; a range from 1 without an upper bound is the kind, a tag with
      // the u32 1, and a tag for the missing maximum.
      if (p.recurse.kind == sql::Recurse::Kind::Fixed) {
        e.u32(p.recurse.depth);
      } else {
        put_opt_u32(e, p.recurse.min);
        put_opt_u32(e, p.recurse.max);
      }
      // The path and the instruction are vectors used as optionals: an empty one becomes the
      // absent tag, otherwise element 0 is written behind the present tag.
      e.option_tag(!p.recurse_path.empty());
      if (!p.recurse_path.empty()) QLR_TRY_VOID(encode_idiom(e, p.recurse_path[0]));
      e.option_tag(!p.instruction.empty());
      if (!p.instruction.empty()) return put_instruction(e, p.instruction[0]);
      return {};
    }
  }
  return {};
}

// Mirrors put_part case by case. A kind that gains a payload there needs the same reads here, or
// the leftover bytes are taken for the next part.
DecodeResult<sql::Part> take_part(Reader& r) {
  using K = sql::Part::Kind;
  sql::Part p;
  p.kind = static_cast<K>(QLR_TRY(r.variant(kPartKinds)));
  switch (p.kind) {
    case K::All:
    case K::Flatten:
    case K::Last:
    case K::First:
    case K::Optional:
    case K::Doc:
    case K::RepeatRecurse: break;
    case K::Field: p.name = QLR_TRY(take_text(r)); break;
    case K::Index: p.index = QLR_TRY(decode_number(r)); break;
    case K::Where:
    case K::Value:
    // Pushes exactly one value, which is the count put_part demands when the part is encoded
    // again.
    case K::Start: p.values.push_back(QLR_TRY(decode_value(r))); break;
    // The graph is built in full before it is wrapped as a shared const object, so a failed read
    // leaves no half-filled graph behind.
    case K::Graph: p.graph = std::make_shared<const sql::Graph>(QLR_TRY(take_graph(r))); break;
    case K::Method:
      p.name = QLR_TRY(take_text(r));
      p.values = QLR_TRY(decode_values(r));
      break;
    case K::Destructure: p.destructure = QLR_TRY(take_list(r, take_destructure)); break;
    case K::Recurse:
      p.recurse.kind = static_cast<sql::Recurse::Kind>(
          QLR_TRY(r.variant(static_cast<uint32_t>(sql::Recurse::Kind::Range) + 1)));
      if (p.recurse.kind == sql::Recurse::Kind::Fixed) {
        p.recurse.depth = QLR_TRY(r.u32());
      } else {
        p.recurse.min = QLR_TRY(take_opt_u32(r));
        p.recurse.max = QLR_TRY(take_opt_u32(r));
      }
      // The tags are read in the order path, then instruction. The path goes through decode_idiom
      // and so opens a further nesting level.
      if (QLR_TRY(r.option_tag())) p.recurse_path.push_back(QLR_TRY(decode_idiom(r)));
      if (QLR_TRY(r.option_tag())) p.instruction.push_back(QLR_TRY(take_instruction(r)));
      break;
  }
  return p;
}

// A block entry or subquery: its index in `kinds`, then its value or the
// record of its statement.
template <class T, size_t N>
EncodeResult<void> put_wrapped(Encoder& e, const T& x, const sql::StatementKind (&kinds)[N], const char* what) {
  const auto i = static_cast<uint32_t>(x.kind);
  e.variant(i);
  // Index 0 is the plain value in both tables. It returns before the table is used, and no
  // statement is looked at.
  if (i == 0) return encode_value(e, x.value);
  // The decoder picks the record reader from the index alone, so a statement of another kind would
  // be read back with the wrong layout. A block entry with index 3, for example, must hold a
  // Select.
  if (!x.statement || x.statement->kind() != kinds[i])
    return fail(EncodeError{std::string("a ") + what + " does not hold the statement of its kind"});
  // Only the record is written. The statement's own kind would be redundant, since the table gives
  // it from the index.
  return encode_statement_payload(e, *x.statement);
}

template <class T, size_t N>
DecodeResult<T> take_wrapped(Reader& r, const sql::StatementKind (&kinds)[N]) {
  T x;
  // Bounding the index by the table size keeps the lookup of kinds[i] inside the array.
  const uint32_t i = QLR_TRY(r.variant(N));
  x.kind = static_cast<decltype(x.kind)>(i);
  if (i == 0) {
    x.value = QLR_TRY(decode_value(r));
  } else {
    // The table decides what the index means: 9 leads to an Output record in a block and to a
    // Define record in a subquery.
    x.statement = std::make_shared<const sql::Statement>(QLR_TRY(decode_statement_payload(r, kinds[i])));
  }
  return x;
}

// Path, operator, value. The path comes first, so an assignment to an empty path would begin with
// the list end byte and is refused by put_list.
EncodeResult<void> put_assignments(Encoder& e, const std::vector<sql::Assignment>& list) {
  return put_list(e, list, [](Encoder& e, const sql::Assignment& a) -> EncodeResult<void> {
    QLR_TRY_VOID(encode_idiom(e, a.path));
    QLR_TRY_VOID(put_operator(e, a.op));
    return encode_value(e, a.value);
  });
}

DecodeResult<std::vector<sql::Assignment>> take_assignments(Reader& r) {
  return take_list(r, [](Reader& r) -> DecodeResult<sql::Assignment> {
    sql::Assignment a;
    a.path = QLR_TRY(decode_idiom(r));
    a.op = QLR_TRY(decode_operator(r));
    a.value = QLR_TRY(decode_value(r));
    return a;
  });
}

// The clause records are newtypes: each is written as what it holds.
EncodeResult<void> put_cond(Encoder& e, const sql::Cond& c) { return encode_value(e, c.value); }
EncodeResult<void> put_limit(Encoder& e, const sql::Limit& c) { return encode_value(e, c.value); }
EncodeResult<void> put_start(Encoder& e, const sql::Start& c) { return encode_value(e, c.value); }
EncodeResult<void> put_version(Encoder& e, const sql::Version& c) { return encode_value(e, c.value); }
EncodeResult<void> put_timeout(Encoder& e, const sql::Timeout& t) { return put_duration(e, t.value); }
// Together with the option tag around it this gives three distinct forms: no EXPLAIN, EXPLAIN with
// full unset, and EXPLAIN with full set.
EncodeResult<void> put_explain(Encoder& e, const sql::Explain& x) {
  e.boolean(x.full);
  return {};
}
// Each Split adds no bytes of its own, so the result equals what put_idioms writes for the same
// paths.
EncodeResult<void> put_splits(Encoder& e, const sql::Splits& s) {
  return put_list(e, s.list, [](Encoder& e, const sql::Split& x) { return encode_idiom(e, x.value); });
}
EncodeResult<void> put_groups(Encoder& e, const sql::Groups& g) {
  return put_list(e, g.list, [](Encoder& e, const sql::Group& x) { return encode_idiom(e, x.value); });
}
EncodeResult<void> put_fetch_list(Encoder& e, const sql::Fetchs& f) {
  return put_list(e, f, [](Encoder& e, const sql::Fetch& x) { return encode_value(e, x.value); });
}

DecodeResult<sql::Cond> take_cond(Reader& r) { return sql::Cond{QLR_TRY(decode_value(r))}; }
DecodeResult<sql::Limit> take_limit(Reader& r) { return sql::Limit{QLR_TRY(decode_value(r))}; }
DecodeResult<sql::Start> take_start(Reader& r) { return sql::Start{QLR_TRY(decode_value(r))}; }
DecodeResult<sql::Version> take_version(Reader& r) { return sql::Version{QLR_TRY(decode_value(r))}; }
DecodeResult<sql::Timeout> take_timeout(Reader& r) { return sql::Timeout{QLR_TRY(take_duration(r))}; }
DecodeResult<sql::Explain> take_explain(Reader& r) { return sql::Explain{QLR_TRY(r.boolean())}; }
DecodeResult<sql::Splits> take_splits(Reader& r) {
  // Reads the same bytes as take_idioms, but wraps each path in a Split as it arrives, which
  // take_list with decode_idiom would not do.
  sql::Splits s;
  while (!QLR_TRY(r.at_seq_end())) s.list.push_back(sql::Split{QLR_TRY(decode_idiom(r))});
  return s;
}
DecodeResult<sql::Groups> take_groups(Reader& r) {
  sql::Groups g;
  while (!QLR_TRY(r.at_seq_end())) g.list.push_back(sql::Group{QLR_TRY(decode_idiom(r))});
  return g;
}
DecodeResult<sql::Fetchs> take_fetch_list(Reader& r) {
  sql::Fetchs f;
  while (!QLR_TRY(r.at_seq_end())) f.push_back(sql::Fetch{QLR_TRY(decode_value(r))});
  return f;
}

// Required members are written bare and optional ones behind a tag. The flags parallel and
// tempfiles stand on either side of the explain clause, so they cannot be grouped without changing
// the key.
EncodeResult<void> put_select(Encoder& e, const sql::SelectStatement& s) {
  QLR_TRY_VOID(encode_fields(e, s.expr));
  QLR_TRY_VOID(put_opt(e, s.omit, put_idioms));
  e.boolean(s.only);
  QLR_TRY_VOID(encode_values(e, s.what));
  QLR_TRY_VOID(put_opt(e, s.with, put_with));
  QLR_TRY_VOID(put_opt(e, s.cond, put_cond));
  QLR_TRY_VOID(put_opt(e, s.split, put_splits));
  QLR_TRY_VOID(put_opt(e, s.group, put_groups));
  QLR_TRY_VOID(put_opt(e, s.order, put_ordering));
  QLR_TRY_VOID(put_opt(e, s.limit, put_limit));
  QLR_TRY_VOID(put_opt(e, s.start, put_start));
  QLR_TRY_VOID(put_opt(e, s.fetch, put_fetch_list));
  QLR_TRY_VOID(put_opt(e, s.version, put_version));
  QLR_TRY_VOID(put_opt(e, s.timeout, put_timeout));
  e.boolean(s.parallel);
  QLR_TRY_VOID(put_opt(e, s.explain, put_explain));
  e.boolean(s.tempfiles);
  return {};
}

// The order of these statements is the format. Swapping two tagged clauses, such as limit and
// start, would still decode without an error but put each value in the wrong member.
DecodeResult<sql::SelectStatement> take_select(Reader& r) {
  sql::SelectStatement s;
  s.expr = QLR_TRY(decode_fields(r));
  s.omit = QLR_TRY(take_opt(r, take_idioms));
  s.only = QLR_TRY(r.boolean());
  s.what = QLR_TRY(decode_values(r));
  s.with = QLR_TRY(take_opt(r, decode_with));
  s.cond = QLR_TRY(take_opt(r, take_cond));
  s.split = QLR_TRY(take_opt(r, take_splits));
  s.group = QLR_TRY(take_opt(r, take_groups));
  s.order = QLR_TRY(take_opt(r, take_ordering));
  s.limit = QLR_TRY(take_opt(r, take_limit));
  s.start = QLR_TRY(take_opt(r, take_start));
  s.fetch = QLR_TRY(take_opt(r, take_fetch_list));
  s.version = QLR_TRY(take_opt(r, take_version));
  s.timeout = QLR_TRY(take_opt(r, take_timeout));
  s.parallel = QLR_TRY(r.boolean());
  s.explain = QLR_TRY(take_opt(r, take_explain));
  s.tempfiles = QLR_TRY(r.boolean());
  return s;
}

// CREATE, UPDATE, UPSERT and DELETE: the members each has, in the order
// all four declare them.
template <class T>
EncodeResult<void> put_write(Encoder& e, const T& s) {
  e.boolean(s.only);
  QLR_TRY_VOID(encode_values(e, s.what));
  // The test is on the type, not on the content. A statement type without the member writes
  // nothing at all, while one that has it but leaves it empty writes the absent tag. Giving one of
  // these types a member with a probed name therefore changes its key bytes.
  if constexpr (requires { s.with; }) QLR_TRY_VOID(put_opt(e, s.with, put_with));
  if constexpr (requires { s.data; }) QLR_TRY_VOID(put_opt(e, s.data, encode_data));
  if constexpr (requires { s.cond; }) QLR_TRY_VOID(put_opt(e, s.cond, put_cond));
  QLR_TRY_VOID(put_opt(e, s.output, encode_output));
  QLR_TRY_VOID(put_opt(e, s.timeout, put_timeout));
  e.boolean(s.parallel);
  if constexpr (requires { s.explain; }) QLR_TRY_VOID(put_opt(e, s.explain, put_explain));
  if constexpr (requires { s.version; }) QLR_TRY_VOID(put_opt(e, s.version, put_version));
  return {};
}

template <class T>
DecodeResult<T> take_write(Reader& r) {
  // T cannot be deduced from the reader, so callers name it. The same tests on the same type then
  // skip exactly the members that put_write skipped.
  T s;
  s.only = QLR_TRY(r.boolean());
  s.what = QLR_TRY(decode_values(r));
  if constexpr (requires { s.with; }) s.with = QLR_TRY(take_opt(r, decode_with));
  if constexpr (requires { s.data; }) s.data = QLR_TRY(take_opt(r, decode_data));
  if constexpr (requires { s.cond; }) s.cond = QLR_TRY(take_opt(r, take_cond));
  s.output = QLR_TRY(take_opt(r, decode_output));
  s.timeout = QLR_TRY(take_opt(r, take_timeout));
  s.parallel = QLR_TRY(r.boolean());
  if constexpr (requires { s.explain; }) s.explain = QLR_TRY(take_opt(r, take_explain));
  if constexpr (requires { s.version; }) s.version = QLR_TRY(take_opt(r, take_version));
  return s;
}

EncodeResult<void> put_insert(Encoder& e, const sql::InsertStatement& s) {
  QLR_TRY_VOID(put_opt(e, s.into, put_value));
  // The inserted data is required and has no tag. The update data three lines on has the same type
  // but is optional, so it does have one.
  QLR_TRY_VOID(encode_data(e, s.data));
  e.boolean(s.ignore);
  QLR_TRY_VOID(put_opt(e, s.update, encode_data));
  QLR_TRY_VOID(put_opt(e, s.output, encode_output));
  QLR_TRY_VOID(put_opt(e, s.timeout, put_timeout));
  e.boolean(s.parallel);
  e.boolean(s.relation);
  return put_opt(e, s.version, put_version);
}

DecodeResult<sql::InsertStatement> take_insert(Reader& r) {
  sql::InsertStatement s;
  s.into = QLR_TRY(take_opt(r, decode_value));
  s.data = QLR_TRY(decode_data(r));
  s.ignore = QLR_TRY(r.boolean());
  s.update = QLR_TRY(take_opt(r, decode_data));
  s.output = QLR_TRY(take_opt(r, decode_output));
  s.timeout = QLR_TRY(take_opt(r, take_timeout));
  s.parallel = QLR_TRY(r.boolean());
  s.relation = QLR_TRY(r.boolean());
  s.version = QLR_TRY(take_opt(r, take_version));
  return s;
}

EncodeResult<void> put_relate(Encoder& e, const sql::RelateStatement& s) {
  e.boolean(s.only);
  QLR_TRY_VOID(encode_value(e, s.kind));
  QLR_TRY_VOID(encode_value(e, s.from));
  // Here `with` is an ordinary value, not the With clause that put_select and put_write pass to
  // put_with. The three values have no tags and are told apart by position only.
  QLR_TRY_VOID(encode_value(e, s.with));
  e.boolean(s.uniq);
  QLR_TRY_VOID(put_opt(e, s.data, encode_data));
  QLR_TRY_VOID(put_opt(e, s.output, encode_output));
  QLR_TRY_VOID(put_opt(e, s.timeout, put_timeout));
  e.boolean(s.parallel);
  return {};
}

DecodeResult<sql::RelateStatement> take_relate(Reader& r) {
  sql::RelateStatement s;
  s.only = QLR_TRY(r.boolean());
  s.kind = QLR_TRY(decode_value(r));
  s.from = QLR_TRY(decode_value(r));
  s.with = QLR_TRY(decode_value(r));
  s.uniq = QLR_TRY(r.boolean());
  s.data = QLR_TRY(take_opt(r, decode_data));
  s.output = QLR_TRY(take_opt(r, decode_output));
  s.timeout = QLR_TRY(take_opt(r, take_timeout));
  s.parallel = QLR_TRY(r.boolean());
  return s;
}

}  // namespace clause_keys_impl

// The helpers are named into each definition rather than the whole file:
// in a unity batch a file-wide directive would reach the files after this.

EncodeResult<void> encode_idiom(Encoder& e, const sql::Idiom& i) {
  using namespace clause_keys_impl;
  // An empty idiom is valid on its own and becomes the single end byte. It is refused only where
  // it would open an element of an enclosing list.
  return put_list(e, i.parts, put_part);
}

DecodeResult<sql::Idiom> decode_idiom(Reader& r) {
  using namespace clause_keys_impl;
  QLR_DEEPER_ON_FRESH_STACK(decode_idiom(r));
  // Graph steps, destructured aliases and recursion paths all lead back to this function, so a
  // level is opened for each idiom inside another. The guard is released on return, so
  // neighbouring idioms do not add up.
  Reader::Nesting depth(r);
  if (depth.too_deep()) return fail(DecodeError::msg("idiom nested too deeply"));
  sql::Idiom i;
  i.parts = QLR_TRY(take_list(r, take_part));
  return i;
}

// Adapts encode_idiom to the callback that Kind::serialize_key takes, which works on a bare byte
// vector and a string error. On failure this function does not remove what was already written to
// `out`.
Result<void, std::string> idiom_key_writer(const sql::Idiom& i, std::vector<uint8_t>& out) {
  using namespace clause_keys_impl;
  Encoder e(out);
  auto ok = encode_idiom(e, i);
  if (!ok) return fail(std::move(ok).error().message);
  return {};
}

EncodeResult<void> encode_kind(Encoder& e, const sql::Kind& k) {
  using namespace clause_keys_impl;
  // The kind writes itself and calls back for the paths it holds, so those paths get the same
  // bytes as any other idiom.
  auto ok = k.serialize_key(e.out(), idiom_key_writer);
  if (!ok) return fail(EncodeError{std::move(ok).error()});
  return {};
}

EncodeResult<void> encode_block(Encoder& e, const sql::Block& b) {
  using namespace clause_keys_impl;
  return put_list(e, b.entries, [](Encoder& e, const sql::Entry& x) {
    // The last argument only names the holder in the error text; the table decides the indexes.
    return put_wrapped(e, x, kEntryStatements, "block entry");
  });
}

DecodeResult<sql::Block> decode_block(Reader& r) {
  using namespace clause_keys_impl;
  // FOR bodies nest blocks without passing through a value.
  QLR_DEEPER_ON_FRESH_STACK(decode_block(r));
  Reader::Nesting depth(r);
  if (depth.too_deep()) return fail(DecodeError::msg("block nested too deeply"));
  sql::Block b;
  // The entry type is named because it cannot be deduced. The level opened above stays in force
  // while the entries are read, so a FOR body inside an entry counts one deeper.
  b.entries = QLR_TRY(take_list(r, [](Reader& r) { return take_wrapped<sql::Entry>(r, kEntryStatements); }));
  return b;
}

EncodeResult<void> encode_subquery(Encoder& e, const sql::Subquery& s) {
  using namespace clause_keys_impl;
  // A single wrapped item, not a list, so no end byte follows it.
  return put_wrapped(e, s, kSubqueryStatements, "subquery");
}

DecodeResult<sql::Subquery> decode_subquery(Reader& r) {
  using namespace clause_keys_impl;
  return take_wrapped<sql::Subquery>(r, kSubqueryStatements);
}

EncodeResult<void> encode_edges(Encoder& e, const sql::Edges& x) {
  using namespace clause_keys_impl;
  e.variant(static_cast<uint32_t>(x.dir));
  // The record's table and id are written as two members without a tag or a separator of their
  // own, and the list of edge tables closes the record.
  QLR_TRY_VOID(e.str(x.from.tb));
  QLR_TRY_VOID(encode_id(e, x.from.id));
  return put_subjects(e, x.what);
}

DecodeResult<sql::Edges> decode_edges(Reader& r) {
  using namespace clause_keys_impl;
  sql::Edges x;
  x.dir = QLR_TRY(decode_dir(r));
  x.from.tb = QLR_TRY(take_text(r));
  x.from.id = QLR_TRY(decode_id(r));
  x.what = QLR_TRY(take_subjects(r));
  return x;
}

EncodeResult<void> encode_query(Encoder& e, const sql::Query& q) {
  using namespace clause_keys_impl;
  // These statements are written with their own kind index, unlike block entries and subqueries,
  // where the index of the holder's table replaces it.
  return put_list(e, q.statements, [](Encoder& e, const sql::Statement& s) { return encode_statement(e, s); });
}

DecodeResult<sql::Query> decode_query(Reader& r) {
  using namespace clause_keys_impl;
  sql::Query q;
  q.statements = QLR_TRY(take_list(r, decode_statement));
  return q;
}

EncodeResult<void> encode_closure(Encoder& e, const sql::Closure& c) {
  using namespace clause_keys_impl;
  QLR_TRY_VOID(put_list(e, c.args, [](Encoder& e, const std::pair<std::string, sql::Kind>& a) -> EncodeResult<void> {
    QLR_TRY_VOID(e.str(a.first));
    return encode_kind(e, a.second);
  }));
  QLR_TRY_VOID(put_opt(e, c.returns, encode_kind));
  return encode_value(e, c.body);
}

DecodeResult<sql::Closure> decode_closure(Reader& r) {
  using namespace clause_keys_impl;
  sql::Closure c;
  c.args = QLR_TRY(take_list(r, [](Reader& r) -> DecodeResult<std::pair<std::string, sql::Kind>> {
    // The name is read into a local first. As two constructor arguments the reads would have no
    // fixed order in C++, and the kind could be read from the bytes of the name.
    std::string name = QLR_TRY(take_text(r));
    return std::pair<std::string, sql::Kind>(std::move(name), QLR_TRY(decode_kind(r)));
  }));
  c.returns = QLR_TRY(take_opt(r, decode_kind));
  c.body = QLR_TRY(decode_value(r));
  return c;
}

EncodeResult<void> encode_refs(Encoder& e, const sql::Refs& x) {
  using namespace clause_keys_impl;
  using Entry = std::pair<std::optional<std::string>, std::optional<sql::Idiom>>;
  return put_list(e, x.entries, [](Encoder& e, const Entry& p) -> EncodeResult<void> {
    // The tag of the table is the first byte of the entry, and so it is what put_list checks
    // against the list end.
    QLR_TRY_VOID(put_opt(e, p.first, [](Encoder& e, const std::string& t) { return e.str(t); }));
    return put_opt(e, p.second, put_idiom);
  });
}

DecodeResult<sql::Refs> decode_refs(Reader& r) {
  using namespace clause_keys_impl;
  using Entry = std::pair<std::optional<std::string>, std::optional<sql::Idiom>>;
  sql::Refs x;
  x.entries = QLR_TRY(take_list(r, [](Reader& r) -> DecodeResult<Entry> {
    // Read on its own line for the same reason as the closure's parameter names: the table has to
    // be consumed before the path.
    std::optional<std::string> table = QLR_TRY(take_opt(r, take_text));
    return Entry(std::move(table), QLR_TRY(take_opt(r, decode_idiom)));
  }));
  return x;
}

EncodeResult<void> encode_data(Encoder& e, const sql::Data& d) {
  using namespace clause_keys_impl;
  using K = sql::Data::Kind;
  e.variant(static_cast<uint32_t>(d.kind));
  switch (d.kind) {
    case K::EmptyExpression: return {};
    // Both kinds have the same layout, and only the index tells them apart.
    case K::SetExpression:
    case K::UpdateExpression: return put_assignments(e, d.assignments);
    case K::UnsetExpression: return put_idioms(e, d.paths);
    case K::ValuesExpression:
      // Rows are lists inside a list, each with its own end byte. One row of two cells is cell,
      // cell, 0x01 for the row, 0x01 for the rows; no rows at all is a single 0x01.
      return put_list(e, d.rows, [](Encoder& e, const sql::Data::Row& row) {
        return put_list(e, row, [](Encoder& e, const std::pair<sql::Idiom, Value>& cell) -> EncodeResult<void> {
          QLR_TRY_VOID(encode_idiom(e, cell.first));
          return encode_value(e, cell.second);
        });
      });
    // The remaining kinds hold one value. A new kind with any other payload needs its own case
    // here and in decode_data, or its other members are left out of the key.
    default: return encode_value(e, d.value);
  }
}

DecodeResult<sql::Data> decode_data(Reader& r) {
  using namespace clause_keys_impl;
  using K = sql::Data::Kind;
  sql::Data d;
  d.kind = static_cast<K>(QLR_TRY(r.variant(kDataKinds)));
  switch (d.kind) {
    case K::EmptyExpression: break;
    case K::SetExpression:
    case K::UpdateExpression: d.assignments = QLR_TRY(take_assignments(r)); break;
    case K::UnsetExpression: d.paths = QLR_TRY(take_idioms(r)); break;
    case K::ValuesExpression:
      while (!QLR_TRY(r.at_seq_end())) {
        sql::Data::Row row;
        // The inner loop stops at the end of the row, the outer one at the end of all rows. An end
        // byte seen where a row would start therefore closes the whole list.
        while (!QLR_TRY(r.at_seq_end())) {
          // The path is read before the call, since the order in which emplace_back's arguments
          // are evaluated is not fixed.
          sql::Idiom path = QLR_TRY(decode_idiom(r));
          row.emplace_back(std::move(path), QLR_TRY(decode_value(r)));
        }
        d.rows.push_back(std::move(row));
      }
      break;
    default: d.value = QLR_TRY(decode_value(r)); break;
  }
  return d;
}

// Dispatches on the statement's kind and writes only its record, so the caller has to store the
// kind itself. The pointer from get is dereferenced directly, which relies on the held type
// matching kind().
EncodeResult<void> encode_data_statement(Encoder& e, const sql::Statement& s) {
  using namespace clause_keys_impl;
  using K = sql::StatementKind;
  switch (s.kind()) {
    case K::Select: return put_select(e, *s.get<sql::SelectStatement>());
    case K::Create: return put_write(e, *s.get<sql::CreateStatement>());
    case K::Update: return put_write(e, *s.get<sql::UpdateStatement>());
    case K::Upsert: return put_write(e, *s.get<sql::UpsertStatement>());
    case K::Delete: return put_write(e, *s.get<sql::DeleteStatement>());
    case K::Insert: return put_insert(e, *s.get<sql::InsertStatement>());
    case K::Relate: return put_relate(e, *s.get<sql::RelateStatement>());
    case K::Foreach: {
      const auto* f = s.get<sql::ForeachStatement>();
      QLR_TRY_VOID(e.str(f->param));
      QLR_TRY_VOID(encode_value(e, f->range));
      // The body goes through encode_block, which can come back here for a FOR inside it.
      return encode_block(e, f->block);
    }
    default: break;
  }
  // Kinds without a case end here before anything was written for them.
  return fail(EncodeError{"the key form of " + std::string(sql::statement_name(s.kind())) +
                          " statements is not yet supported"});
}

// The record does not say what it is, so `k` must be the kind it was encoded with. Another kind
// would read the same bytes with a different layout.
DecodeResult<sql::Statement> decode_data_statement(Reader& r, sql::StatementKind k) {
  using namespace clause_keys_impl;
  using K = sql::StatementKind;
  switch (k) {
    case K::Select: return sql::Statement(sql::boxed<sql::SelectStatement>(QLR_TRY(take_select(r))));
    case K::Create: return sql::Statement(sql::boxed<sql::CreateStatement>(QLR_TRY(take_write<sql::CreateStatement>(r))));
    case K::Update: return sql::Statement(sql::boxed<sql::UpdateStatement>(QLR_TRY(take_write<sql::UpdateStatement>(r))));
    case K::Upsert: return sql::Statement(sql::boxed<sql::UpsertStatement>(QLR_TRY(take_write<sql::UpsertStatement>(r))));
    case K::Delete: return sql::Statement(sql::boxed<sql::DeleteStatement>(QLR_TRY(take_write<sql::DeleteStatement>(r))));
    case K::Insert: return sql::Statement(sql::boxed<sql::InsertStatement>(QLR_TRY(take_insert(r))));
    case K::Relate: return sql::Statement(sql::boxed<sql::RelateStatement>(QLR_TRY(take_relate(r))));
    case K::Foreach: {
      sql::ForeachStatement f;
      f.param = QLR_TRY(take_text(r));
      f.range = QLR_TRY(decode_value(r));
      // decode_block opens the nesting level, so FOR loops inside one another are bounded there
      // and need no guard here.
      f.block = QLR_TRY(decode_block(r));
      return sql::Statement(sql::boxed<sql::ForeachStatement>(std::move(f)));
    }
    default: break;
  }
  // Fails without consuming any input, with the same wording as the encoder.
  return fail(DecodeError::msg("the key form of " + std::string(sql::statement_name(k)) +
                               " statements is not yet supported"));
}

}  // namespace qlr::engine::key
