// Reading a value along a path, evaluating on the way.
#include <algorithm>
#include <limits>

#include "engine/cnf/settings.h"
#include "engine/dbs/options.h"
#include "engine/eval/compute.h"
#include "engine/eval/fields.h"
#include "engine/eval/path.h"
#include "engine/eval/plain_record.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/range.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::eval {

using sql::Part;
using sql::Value;
using PK = sql::Part::Kind;
using VK = sql::ValueKind;

EngineResult<Value> recurse_idiom(const Value& current, Stk& stk, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt, const CursorDoc* doc, Path path, Bounds b,
                                  const sql::RecurseInstruction* instruction);
EngineResult<Value> get_method(const Value& v, QLR_EVAL_ARGS, Path path);
EngineResult<Value> get_destructure(const Value& v, QLR_EVAL_ARGS, Path path);
EngineResult<Value> get_recurse(const Value& v, QLR_EVAL_ARGS, Path path);

namespace {

const Value kNone;

Path tail(Path p) { return p.subspan(1); }

EngineResult<Value> tail_of(const Value& v, QLR_EVAL_ARGS, Path p) { return get(v, stk, ctx, opt, doc, tail(p)); }

// Reading from NONE from the first method on: the part before it select
// nothing, but the method still applies to NONE.
EngineResult<Value> method_search(QLR_EVAL_ARGS, Path p) {
  auto it = std::find_if(p.begin(), p.end(), [](const Part& x) { return x.kind == PK::Method; });
  if (it == p.end()) return Value();
  return get(kNone, stk, ctx, opt, doc, p.subspan(static_cast<size_t>(it - p.begin())));
}

EngineResult<Value> fan_out(const sql::Array& a, QLR_EVAL_ARGS, Path p) {
  sql::Array out;
  out.reserve(a.size());
  for (const auto& e : a) out.push_back(QLR_TRY(get(e, stk, ctx, opt, doc, p)));
  return Value(std::move(out));
}

EngineResult<Value> run_select(sql::SelectStatement s, Stk& stk, const dbs::FrozenContext& ctx,
                               const dbs::Options& opt) {
  sql::Statement stm(sql::boxed<sql::SelectStatement>(std::move(s)));
  return call_statement(stm, stk, ctx, opt, nullptr);
}

EngineResult<Value> get_array(const sql::Array& a, const Value& self, QLR_EVAL_ARGS, Path p) {
  const Part& part = p.front();
  switch (part.kind) {
    case PK::All:
    case PK::Flatten:
      return fan_out(a, stk, ctx, opt, doc, tail(p));
    case PK::First:
      return tail_of(a.empty() ? kNone : a.front(), stk, ctx, opt, doc, p);
    case PK::Last:
      return tail_of(a.empty() ? kNone : a.back(), stk, ctx, opt, doc, p);
    case PK::Index: {
      uint64_t i = part.index.as_usize();
      return tail_of(i < a.size() ? a[i] : kNone, stk, ctx, opt, doc, p);
    }
    case PK::Where: {
      sql::Array kept;
      for (const auto& e : a) {
        CursorDoc edoc(nullptr, e);
        Value ok = QLR_TRY(compute(part.values.front(), stk, ctx, opt, &edoc));
        if (ok.is_truthy()) kept.push_back(e);
      }
      return get(Value(std::move(kept)), stk, ctx, opt, doc, tail(p));
    }
    case PK::Value: {
      Value x = QLR_TRY(compute(part.values.front(), stk, ctx, opt, doc));
      if (x.is_number()) {
        uint64_t i = x.as_number().as_usize();
        if (i < a.size()) return tail_of(a[i], stk, ctx, opt, doc, p);
        return Value();
      }
      if (x.is(VK::Range)) {
        auto slice = x.as_range().slice(a);
        return tail_of(slice ? Value(std::move(*slice)) : Value(), stk, ctx, opt, doc, p);
      }
      return tail_of(kNone, stk, ctx, opt, doc, p);
    }
    case PK::Method:
      return get_method(self, stk, ctx, opt, doc, p);
    case PK::Optional:
      return tail_of(self, stk, ctx, opt, doc, p);
    case PK::Field:
    case PK::Graph:
    case PK::Start:
    case PK::Destructure: {
      size_t k = (p.size() > 1 && p[1].kind == PK::All) ? 2 : 1;
      Value m = QLR_TRY(fan_out(a, stk, ctx, opt, doc, p.subspan(0, k)));
      if (part.kind == PK::Graph && p.size() > 1 && (p[1].kind == PK::Graph || p[1].kind == PK::Where)) {
        m = flatten(std::move(m));
      }
      return get(m, stk, ctx, opt, doc, p.subspan(k));
    }
    default:
      return Value();
  }
}

EngineResult<Value> get_object(const sql::Object& o, const Value& self, QLR_EVAL_ARGS, Path p) {
  const Part& part = p.front();
  switch (part.kind) {
    case PK::All: {
      sql::Array vals;
      vals.reserve(o.size());
      for (const auto& [k, v] : o) vals.push_back(v);
      return tail_of(Value(std::move(vals)), stk, ctx, opt, doc, p);
    }
    case PK::Field: {
      const Value* v = o.get(part.name);
      if (part.name == "id" && p.size() > 1 && v && v->is_thing()) {
        const auto& id = v->as_thing().id;
        if (id.kind() == sql::Id::Kind::Object) return tail_of(Value(id.as_object()), stk, ctx, opt, doc, p);
        if (id.kind() == sql::Id::Kind::Array) return tail_of(Value(id.as_array()), stk, ctx, opt, doc, p);
      }
      return tail_of(v ? *v : kNone, stk, ctx, opt, doc, p);
    }
    case PK::Index: {
      const Value* v = o.get(part.index.fmt());
      return tail_of(v ? *v : kNone, stk, ctx, opt, doc, p);
    }
    case PK::Graph: {
      const Value* id = o.get("id");
      if (!id || !id->is_thing()) return tail_of(kNone, stk, ctx, opt, doc, p);
      return get(*id, stk, ctx, opt, doc, p);
    }
    case PK::Value: {
      Value x = QLR_TRY(compute(part.values.front(), stk, ctx, opt, doc));
      const Value* v = nullptr;
      if (x.is_strand())
        v = o.get(x.as_text());
      else if (x.is_thing())
        v = o.get(x.as_thing().to_sql());
      else
        return tail_of(kNone, stk, ctx, opt, doc, p);
      if (!v) return Value();
      return tail_of(*v, stk, ctx, opt, doc, p);
    }
    case PK::Method:
      return get_method(self, stk, ctx, opt, doc, p);
    case PK::Destructure:
      return get_destructure(self, stk, ctx, opt, doc, p);
    case PK::Optional:
      return tail_of(self, stk, ctx, opt, doc, p);
    default:
      return Value();
  }
}

EngineResult<Value> get_geometry(const sql::Geometry& g, const Value& self, QLR_EVAL_ARGS, Path p) {
  const Part& part = p.front();
  const bool collection = g.kind == sql::Geometry::Kind::Collection;
  switch (part.kind) {
    case PK::Field:
      if (part.name == "type") return tail_of(Value::strand(std::string(g.type_name())), stk, ctx, opt, doc, p);
      if (part.name == "coordinates" && !collection)
        return tail_of(sql::geometry_coordinates(g), stk, ctx, opt, doc, p);
      if (part.name == "geometries" && collection) {
        sql::Array members;
        for (const auto& m : g.members) members.push_back(Value(m));
        return tail_of(Value(std::move(members)), stk, ctx, opt, doc, p);
      }
      return Value();
    case PK::Destructure:
      return get(Value(sql::geometry_object(g)), stk, ctx, opt, doc, p);
    case PK::Method:
      return get_method(self, stk, ctx, opt, doc, p);
    case PK::Optional:
      return tail_of(self, stk, ctx, opt, doc, p);
    default:
      return Value();
  }
}

EngineResult<Value> graph_traverse(const sql::Thing& t, const sql::Graph& g, QLR_EVAL_ARGS, Path p) {
  const bool last = p.size() == 1;
  sql::SelectStatement s;
  s.expr = g.expr ? *g.expr : (last ? id_only() : all_fields());
  sql::Edges e;
  e.dir = g.dir;
  e.from = t;
  for (const auto& subject : g.what) e.what.push_back(QLR_TRY(compute_subject(subject, stk, ctx, opt, doc)));
  s.what.push_back(Value(std::move(e)));
  graph_clauses(g, s);
  Value rows = QLR_TRY(run_select(std::move(s), stk, ctx, opt));
  if (last) return rows;
  return get(rows, stk, ctx, opt, nullptr, tail(p));
}

EngineResult<Value> get_thing(const sql::Thing& t, const Value& self, QLR_EVAL_ARGS, Path p) {
  const Part& part = p.front();
  switch (part.kind) {
    case PK::Optional:
      return tail_of(self, stk, ctx, opt, doc, p);
    case PK::Method:
      return get_method(self, stk, ctx, opt, doc, p);
    case PK::Graph:
      return graph_traverse(t, *part.graph, stk, ctx, opt, doc, p);
    default: {
      // `link.field` as the last step: the one field, read from the stored
      // bytes, is what the whole row would give.
      if (part.kind == PK::Field && p.size() == 1 && has_statement_compute() &&
          ctx->shortcuts().on(dbs::Shortcut::ReusedReads)) {
        auto tx = QLR_TRY(ctx->transaction_handle());
        if (auto got = QLR_TRY(read_plain_field(*tx, t, part.name, opt))) return std::move(*got);
      }
      Value row = QLR_TRY(read_record(t, stk, ctx, opt));
      if (part.kind == PK::All) return get(row, stk, ctx, opt, nullptr, tail(p));
      return get(row, stk, ctx, opt, nullptr, p);
    }
  }
}

EngineResult<Value> get_other(const Value& v, QLR_EVAL_ARGS, Path p) {
  switch (p.front().kind) {
    case PK::Flatten:
      return get(v, stk, ctx, opt, nullptr, tail(p));
    case PK::Method:
      return get_method(v, stk, ctx, opt, doc, p);
    case PK::Optional:
      if (v.is_none()) return Value();
      return tail_of(v, stk, ctx, opt, doc, p);
    default:
      return method_search(stk, ctx, opt, doc, p);
  }
}

}  // namespace

void graph_clauses(const sql::Graph& g, sql::SelectStatement& s) {
  if (g.cond) s.cond = sql::Cond{*g.cond};
  if (g.split) {
    sql::Splits sp;
    for (const auto& i : *g.split) sp.list.push_back(sql::Split{i});
    s.split = std::move(sp);
  }
  if (g.group) {
    sql::Groups gr;
    for (const auto& i : *g.group) gr.list.push_back(sql::Group{i});
    s.group = std::move(gr);
  }
  if (g.order) s.order = *g.order;
  if (g.limit) s.limit = sql::Limit{*g.limit};
  if (g.start) s.start = sql::Start{*g.start};
}

namespace {
// As plain_depth, and none as soon as a level reaches `cap`.
std::optional<uint32_t> plain_depth_below(const Value& v, uint32_t at, uint32_t cap) {
  if (at >= cap) return std::nullopt;
  if (computes_to_itself(v) || v.kind() == VK::Geometry) return at;
  switch (v.kind()) {
    case VK::Array: {
      uint32_t deepest = at;
      for (const auto& e : v.as_array()) {
        auto d = plain_depth_below(e, at + 1, cap);
        if (!d) return std::nullopt;
        deepest = std::max(deepest, *d);
      }
      return deepest;
    }
    case VK::Object: {
      if (at == 0 && v.as_object().get("__") != nullptr) return std::nullopt;
      uint32_t deepest = at;
      for (const auto& [k, e] : v.as_object()) {
        auto d = plain_depth_below(e, at + 1, cap);
        if (!d) return std::nullopt;
        deepest = std::max(deepest, *d);
      }
      return deepest;
    }
    default: return std::nullopt;
  }
}
}  // namespace

// How deep a stored value of plain data nests, or none when anything in it
// (a future, a computed id, an edge marker at the top) would make SELECT *
// give something else than the stored value.
std::optional<uint32_t> plain_depth(const Value& v, uint32_t at) {
  return plain_depth_below(v, at, std::numeric_limits<uint32_t>::max());
}

// Counted from 1, as plain_depth of a value that is not a stored record, so a
// bound object may carry an edge marker key of its own.
bool plain_within(const Value& v, uint32_t depth) {
  const uint32_t cap = depth == std::numeric_limits<uint32_t>::max() ? depth : depth + 1;
  return plain_depth_below(v, 1, cap).has_value();
}

// One record's answer as a read in place found it.
struct PlainRecordNotes::Note {
  const kvs::KvTransaction* tx;
  kvs::Key key;
  kvs::Version version;
  uint32_t levels;  // the depth it was checked to
  bool missing;
  bool plain;
};

namespace {

// The largest stored record a field read in a write decodes whole for the
// transaction's record cache: the small counters, heads and positions a
// guard reads and the statement after it writes. Larger ones are left to
// the write's own read, which decodes only when it comes.
constexpr std::size_t kKeptRecordBytes = 512;
thread_local PlainRecordNotes* t_plain_notes = nullptr;

// Whether a one-get read may stand for SELECT * of `t` at all: a plain id
// and a session that passes no permission clause. Strict mode's checks of
// the namespace, database and table run here, failing with their errors.
EngineResult<bool> plain_read_allowed(kvs::KvTransaction& tx, const sql::Thing& t, const dbs::Options& opt) {
  const bool plain_id = t.id.kind() == sql::Id::Kind::Number || t.id.kind() == sql::Id::Kind::String ||
                        t.id.kind() == sql::Id::Kind::Uuid;
  if (!plain_id || !opt.perms || QLR_TRY(opt.check_perms(iam::Action::View))) return false;
  if (opt.strict) {
    const std::string_view ns = QLR_TRY(opt.ns());
    const std::string_view db = QLR_TRY(opt.db());
    QLR_TRY_VOID(kvs::shared_ns(tx, ns));
    QLR_TRY_VOID(kvs::shared_get_db(tx, ns, db));
    QLR_TRY_VOID(kvs::shared_tb(tx, ns, db, t.tb));
  }
  return true;
}

// The depth below the top a record may reach to be read with one get.
std::optional<uint32_t> plain_levels(const dbs::Options& opt) {
  if (opt.depth <= kPlainRecordDepthCost + 1) return std::nullopt;
  return opt.depth - kPlainRecordDepthCost - 1;
}

// What read_plain_record tells of `t`, decided on its stored bytes without
// building the record: `*missing` when there is no record, else `use` is
// handed the stored field `name` (none: only whether the record is plain).
// False when only the sub-select can answer.
// With `notes` (and no field asked for), a record they hold is not read again.
// With `kept`, a plain record of up to kKeptRecordBytes is also decoded
// whole into it, as get_record would decode it.
template <class Use>
EngineResult<bool> plain_record_bytes(kvs::KvTransaction& tx, const sql::Thing& t, const dbs::Options& opt,
                                      std::optional<std::string_view> name, Use&& use, bool* missing,
                                      const PlainRecordNotes* notes = nullptr,
                                      std::shared_ptr<const Value>* kept = nullptr) {
  auto levels = plain_levels(opt);
  if (!levels || !QLR_TRY(plain_read_allowed(tx, t, opt))) return false;
  const std::string_view ns = QLR_TRY(opt.ns());
  const std::string_view db = QLR_TRY(opt.db());
  bool plain = false;
  std::span<const std::string_view> names;
  if (name) names = std::span(&*name, 1);
  sql::StoredField field;
  const std::span<sql::StoredField> out(&field, names.size());
  auto key = QLR_TRY(key::Thing(ns, db, t.tb, t.id).encode());
  if (notes && !name) {
    if (const auto* n = notes->find(tx, key, opt.version, *levels)) {
      *missing = n->missing;
      return n->missing || n->plain;
    }
  }
  PlainRecordNotes* taking = PlainRecordNotes::current();
  std::optional<kvs::Key> noted_key;
  if (taking) noted_key = key;
  const bool found = QLR_TRY(tx.get_view(
      std::move(key),
      [&](std::span<const uint8_t> v) {
        const std::string_view bytes(reinterpret_cast<const char*>(v.data()), v.size());
        plain = sql::plain_object_fields(bytes, names, out, *levels);
        if (plain) use(field);
        if (plain && kept != nullptr && v.size() <= kKeptRecordBytes) {
          sql::Source in(bytes);
          if (auto decoded = sql::Stored<Value>::read(in)) *kept = std::make_shared<const Value>(std::move(*decoded));
        }
      },
      opt.version));
  *missing = !found;
  if (taking) taking->add({&tx, std::move(*noted_key), opt.version, *levels, !found, plain});
  return !found || plain;
}

}  // namespace

PlainRecordNotes::PlainRecordNotes() : outer_(t_plain_notes) { t_plain_notes = this; }
PlainRecordNotes::~PlainRecordNotes() { t_plain_notes = outer_; }
PlainRecordNotes* PlainRecordNotes::current() { return t_plain_notes; }
void PlainRecordNotes::add(Note note) { notes_.push_back(std::move(note)); }

const PlainRecordNotes::Note* PlainRecordNotes::find(const kvs::KvTransaction& tx, const std::vector<uint8_t>& key,
                                                     std::optional<uint64_t> version, uint32_t levels) const {
  // A record plain within some levels is within more; one that is not is
  // not within fewer either; a missing one is missing at any.
  for (const Note& n : notes_) {
    const bool holds = n.missing || (n.plain ? n.levels <= levels : n.levels >= levels);
    if (holds && n.tx == &tx && n.version == version && n.key == key) return &n;
  }
  return nullptr;
}

EngineResult<std::optional<Value>> read_plain_field(kvs::KvTransaction& tx, const sql::Thing& t,
                                                    std::string_view name, const dbs::Options& opt) {
  // The field from the stored bytes, the record noted and kept for the
  // write after it: reused reads, left out with their group.
  if (!tx.shortcuts().on(dbs::Shortcut::ReusedReads)) return std::nullopt;
  std::optional<sql::RevisionResult<Value>> field;
  bool missing = false;
  // In a write, a field read is often a guard before a statement writing
  // the same record, whose read then finds it in the record cache.
  const bool keep = tx.write() && !opt.version;
  std::shared_ptr<const Value> kept;
  const bool known = QLR_TRY(plain_record_bytes(
      tx, t, opt, name,
      [&](const sql::StoredField& f) {
        field = f.found ? sql::decode_stored_record<Value>(f.bytes) : sql::RevisionResult<Value>(Value());
      },
      &missing, nullptr, keep ? &kept : nullptr));
  if (!known) return std::nullopt;
  if (kept) tx.set_record_cache(QLR_TRY(opt.ns()), QLR_TRY(opt.db()), t.tb, t.id, std::move(kept));
  if (missing) return Value();
  // The whole record read without fault: its part does too.
  if (!field || !*field) return std::nullopt;
  return std::move(**field);
}

EngineResult<bool> is_plain_record(kvs::KvTransaction& tx, const sql::Thing& t, const dbs::Options& opt,
                                   const PlainRecordNotes* notes) {
  if (!tx.shortcuts().on(dbs::Shortcut::ReusedReads)) return QLR_TRY(read_plain_record(tx, t, opt)).has_value();
  bool missing = false;
  return plain_record_bytes(tx, t, opt, std::nullopt, [](const sql::StoredField&) {}, &missing, notes);
}

EngineResult<std::optional<std::shared_ptr<const Value>>> read_plain_record(kvs::KvTransaction& tx,
                                                                           const sql::Thing& t,
                                                                           const dbs::Options& opt) {
  if (!QLR_TRY(plain_read_allowed(tx, t, opt))) return std::nullopt;
  const std::string_view ns = QLR_TRY(opt.ns());
  const std::string_view db = QLR_TRY(opt.db());
  auto rec = QLR_TRY(tx.get_record(ns, db, t.tb, t.id, opt.version));
  if (!rec || rec->is_none()) return std::shared_ptr<const Value>();
  if (rec->is_object()) {
    auto depth = plain_depth(*rec, 0);
    if (depth && *depth + kPlainRecordDepthCost < opt.depth) return rec;
  }
  return std::nullopt;
}

EngineResult<Value> read_record(const sql::Thing& t, Stk& stk, const dbs::FrozenContext& ctx,
                                const dbs::Options& opt) {
  // A session that passes no permission clause, reading a record of plain
  // data, gets from SELECT * exactly the stored value: it is read with one
  // get, after the same strict-mode checks of its table.
  if (has_statement_compute()) {
    auto tx = QLR_TRY(ctx->transaction_handle());
    if (auto plain = QLR_TRY(read_plain_record(*tx, t, opt))) return *plain ? **plain : Value();
  }
  if (has_statement_compute()) {
    sql::SelectStatement s;
    s.expr = all_fields();
    s.what.push_back(Value(t));
    Value rows = QLR_TRY(run_select(std::move(s), stk, ctx, opt));
    if (rows.is_array()) return rows.as_array().empty() ? Value() : rows.as_array().front();
    return rows;
  }
  // Without the statement layer (tools, tests of this layer) the record is
  // read straight from the transaction.
  const std::string_view ns = QLR_TRY(opt.ns());
  const std::string_view db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto rec = QLR_TRY(tx->get_record(ns, db, t.tb, t.id, opt.version));
  return rec ? *rec : Value();
}

EngineResult<Value> get(const Value& v, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                        const CursorDoc* doc, Path path) {
  if (path.size() > cnf::max_computation_depth()) return fail(EngineError(ErrorCode::ComputationDepthExceeded));
  if (path.empty()) return v;
  const Part& part = path.front();
  switch (part.kind) {
    case PK::Recurse:
      return get_recurse(v, stk, ctx, opt, doc, path);
    case PK::Doc: {
      Value rid = (doc && doc->rid && *doc->rid) ? Value(**doc->rid) : Value();
      return get(rid, stk, ctx, opt, doc, tail(path));
    }
    case PK::RepeatRecurse:
      return fail(EngineError(ErrorCode::UnsupportedRepeatRecurse));
    default:
      break;
  }
  switch (v.kind()) {
    case VK::Array:
      return get_array(v.as_array(), v, stk, ctx, opt, doc, path);
    case VK::Object:
      return get_object(v.as_object(), v, stk, ctx, opt, doc, path);
    case VK::Geometry:
      return get_geometry(v.as_geometry(), v, stk, ctx, opt, doc, path);
    case VK::Thing:
      return get_thing(v.as_thing(), v, stk, ctx, opt, doc, path);
    case VK::Edges: {
      sql::SelectStatement s;
      s.expr = all_fields();
      s.what.push_back(v);
      Value rows = QLR_TRY(run_select(std::move(s), stk, ctx, opt));
      Value got = QLR_TRY(get(rows, stk, ctx, opt, nullptr, path));
      return flatten(std::move(got));
    }
    case VK::Future: {
      // Options that forbid futures for good would hand the future back and
      // read it again forever: such a read ends with NONE.
      if (opt.futures == dbs::Futures::Never) return Value();
      Value r = QLR_TRY(compute_future(v.as_future(), stk, ctx, opt.with_futures(true), doc));
      return get(r, stk, ctx, opt, doc, path);
    }
    case VK::Refs: {
      Value r = QLR_TRY(compute_refs(v.as_refs(), stk, ctx, opt, doc));
      return get(r, stk, ctx, opt, doc, path);
    }
    default:
      return get_other(v, stk, ctx, opt, doc, path);
  }
}

}  // namespace qlr::engine::eval
