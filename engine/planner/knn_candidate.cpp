#include "engine/planner/knn_candidate.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "engine/eval/plain_record.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/sql/visit/field_reads.h"

namespace qlr::engine::idx {

namespace {

// A whitelist walk: any node not known to read only the record's named
// fields makes the answer "everything".
class ConditionWalk {
 public:
  explicit ConditionWalk(const dbs::FrozenContext& ctx) : ctx_(ctx) {}
  std::vector<std::string> names;
  // Every path one or two field names; the roots of the two-name ones.
  bool shallow = true;
  std::vector<std::string> links;
  // The bound parameters read, each name and stored value.
  std::string params;

  bool value(const sql::Value& v) {
    if (sql::is_plain_scalar(v)) return true;
    switch (v.kind()) {
      case sql::ValueKind::Thing: return plain_id(v.as_thing().id);
      case sql::ValueKind::Idiom: return path(v.as_idiom());
      case sql::ValueKind::Param: return param(v.as_text());
      case sql::ValueKind::Array:
        return std::all_of(v.as_array().begin(), v.as_array().end(), [&](const sql::Value& e) { return value(e); });
      case sql::ValueKind::Object:
        return std::all_of(v.as_object().begin(), v.as_object().end(),
                           [&](const auto& e) { return value(e.second); });
      case sql::ValueKind::Expression: {
        const sql::Expression& e = v.as_expression();
        using T = sql::Operator::Tag;
        if (e.o.tag == T::Matches || e.o.tag == T::Knn || e.o.tag == T::Ann) return false;
        return value(e.l) && (!e.is_binary() || value(e.r));
      }
      default: return false;
    }
  }

 private:
  bool path(const sql::Idiom& i) {
    const std::string* root = sql::plain_path_root(i);
    if (root && std::find(names.begin(), names.end(), *root) == names.end()) names.push_back(*root);
    if (root) {
      const bool fields = std::all_of(i.parts.begin(), i.parts.end(),
                                      [](const sql::Part& p) { return p.kind == sql::Part::Kind::Field; });
      shallow = shallow && fields && i.parts.size() <= 2;
      if (i.parts.size() == 2 && std::find(links.begin(), links.end(), *root) == links.end()) links.push_back(*root);
    }
    return root != nullptr;
  }

  // A bound parameter is computed on the record like the condition itself,
  // so its value is walked too (bounded: values may name parameters).
  bool param(const std::string& name) {
    if (name == "this" || name == "self" || depth_ >= 8) return false;
    auto bound = ctx_->lookup_value(name);
    if (!bound) return false;
    if (auto stored = kvs::catalog::encode(*bound)) {
      add_part(params, name);
      add_part(params, std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    } else {
      shallow = false;
    }
    ++depth_;
    const bool ok = value(*bound);
    --depth_;
    return ok;
  }

  static void add_part(std::string& out, std::string_view part) {
    out += std::to_string(part.size());
    out += ':';
    out += part;
  }

  static bool plain_id(const sql::Id& id) {
    using K = sql::Id::Kind;
    return id.kind() == K::Number || id.kind() == K::String || id.kind() == K::Uuid;
  }

  const dbs::FrozenContext& ctx_;
  int depth_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> knn_condition_fields(const dbs::FrozenContext& ctx, const sql::Value& cond) {
  ConditionWalk w(ctx);
  if (!w.value(cond)) return std::nullopt;
  return std::move(w.names);
}

namespace {
std::atomic<uint64_t> g_projections_taken{0};

// Whether the path step `.field` after `v` reads only plain records: a
// link read with one get as plain data, or a list of such (a step maps
// over a list); any other value is stepped into without reading a record.
EngineResult<bool> link_plain(kvs::KvTransaction& tx, const dbs::Options& opt, const sql::Value& v,
                              const eval::PlainRecordNotes* notes) {
  if (v.is(sql::ValueKind::Thing)) return eval::is_plain_record(tx, v.as_thing(), opt, notes);
  if (v.is(sql::ValueKind::Array)) {
    for (const sql::Value& e : v.as_array())
      if (!QLR_TRY(link_plain(tx, opt, e, notes))) return false;
  }
  return true;
}
}  // namespace

uint64_t knn_projections_taken() { return g_projections_taken.load(std::memory_order_relaxed); }
void note_knn_projection_taken() { g_projections_taken.fetch_add(1, std::memory_order_relaxed); }

std::optional<SharedCondition> knn_shared_condition(const dbs::FrozenContext& ctx, const sql::Value& cond) {
  ConditionWalk w(ctx);
  if (!w.value(cond) || !w.shallow) return std::nullopt;
  auto stored = kvs::catalog::encode(cond);
  if (!stored) return std::nullopt;
  SharedCondition out;
  out.name.assign(reinterpret_cast<const char*>(stored->data()), stored->size());
  out.name += '\n';
  out.name += w.params;
  out.link_fields = std::move(w.links);
  return out;
}

EngineResult<bool> links_read_plain(kvs::KvTransaction& tx, const dbs::Options& opt, const sql::Value& record,
                                    const std::vector<std::string>& link_fields, const eval::PlainRecordNotes* notes) {
  if (link_fields.empty()) return true;
  if (!record.is(sql::ValueKind::Object)) return false;
  for (const std::string& f : link_fields) {
    const sql::Value* v = record.as_object().get(f);
    if (v && !QLR_TRY(link_plain(tx, opt, *v, notes))) return false;
  }
  return true;
}

namespace {
// The last bound value the planner found a plain list on this thread: the
// plan's check of the same value then needs no second pass over it. Held
// weakly, so a value gone is never taken for a new one at its place.
thread_local std::weak_ptr<const sql::Value> t_plain_list;
}  // namespace

void note_knn_plain_list(const dbs::SharedValue& v) { t_plain_list = v; }

bool knn_operands_plain(const dbs::FrozenContext& ctx, const sql::Expression& e) {
  if (!e.is_binary() || !e.l.is(sql::ValueKind::Idiom) || sql::plain_path_root(e.l.as_idiom()) == nullptr) {
    return false;
  }
  if (!e.r.is(sql::ValueKind::Param)) return knn_plain_list(e.r);
  // A parameter bound by the query to a list; a defined one may compute.
  const std::string& name = e.r.as_text();
  if (name == "this" || name == "self") return false;
  auto bound = ctx->lookup_value(name);
  if (!bound) return false;
  if (ctx->shortcuts().on(dbs::Shortcut::VectorSearch) && t_plain_list.lock() == bound) return true;
  return knn_plain_list(*bound);
}

bool knn_plain_list(const sql::Value& v) {
  if (!v.is(sql::ValueKind::Array)) return false;
  // A number is a plain scalar: the kind test spares the call for each.
  return std::all_of(v.as_array().begin(), v.as_array().end(),
                     [](const sql::Value& x) { return x.is_number() || sql::is_plain_scalar(x); });
}

namespace {

// Hands the candidate's stored bytes to `use` where they lie (not called
// when the record is absent).
template <class Use>
EngineResult<bool> read_stored(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                               const sql::Thing& rid, kvs::Version version, Use&& use) {
  auto key = QLR_TRY(key::Thing(ns, db, rid.tb, rid.id).encode());
  auto text = [](std::span<const uint8_t> v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
  };
  // An embedding's row is mostly its vector: a copy of it costs as much as reading the fields.
  return tx.get_view(std::move(key), [&](std::span<const uint8_t> v) { use(text(v)); }, version);
}
}  // namespace

EngineResult<CandidateRecord> read_candidate(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                             const sql::Thing& rid, kvs::Version version,
                                             const std::vector<std::string>* fields) {
  if (!fields) return CandidateRecord{QLR_TRY(tx.get_record(ns, db, rid.tb, rid.id, version)), true};
  bool whole = true;
  std::optional<EngineResult<sql::Value>> value;
  if (!QLR_TRY(read_stored(tx, ns, db, rid, version,
                           [&](std::string_view raw) { value = sql::read_record_fields(raw, fields, &whole); }))) {
    return CandidateRecord{std::make_shared<const sql::Value>(), true};
  }
  return CandidateRecord{std::make_shared<const sql::Value>(QLR_TRY(std::move(*value))), whole};
}

namespace {

// A search reads candidate after candidate of one table in the same two
// lists of fields: one reader per thread serves them, matching its names
// once for every record of the same shape.
struct KeptFieldsReader {
  std::vector<std::string> fields, out_fields;
  std::optional<sql::FieldsReader> reader;
};

std::vector<std::string> both_fields(const std::vector<std::string>& fields,
                                     const std::vector<std::string>& out_fields) {
  std::vector<std::string> both = fields;
  for (const std::string& f : out_fields)
    if (std::find(both.begin(), both.end(), f) == both.end()) both.push_back(f);
  return both;
}
}  // namespace

EngineResult<ProjectedCandidate> read_candidate_projected(kvs::KvTransaction& tx, std::string_view ns,
                                                         std::string_view db, const sql::Thing& rid,
                                                         kvs::Version version, const std::vector<std::string>& fields,
                                                         const std::vector<std::string>& out_fields) {
  thread_local KeptFieldsReader kept;
  if (!kept.reader || kept.fields != fields || kept.out_fields != out_fields) {
    kept.reader.emplace(both_fields(fields, out_fields));
    kept.fields = fields;
    kept.out_fields = out_fields;
  }
  sql::FieldsReader& reader = *kept.reader;
  std::optional<sql::Object> all;
  bool whole = true;
  std::optional<EngineResult<sql::Value>> value;
  const bool found = QLR_TRY(read_stored(tx, ns, db, rid, version, [&](std::string_view raw) {
    sql::Object o;
    if (reader.read_into(raw, o)) all = std::move(o);
    if (!all) value = sql::read_record_fields(raw, &fields, &whole);
  }));
  if (!found) return ProjectedCandidate{CandidateRecord{std::make_shared<const sql::Value>(), true}, nullptr};
  // Read in fields alone, a set is the full read with the other fields
  // removed, so each narrower set is its part of the wider one.
  if (all) {
    auto part = [&](const std::vector<std::string>& names) {
      sql::Object o;
      for (const auto& entry : all->entries())
        if (std::find(names.begin(), names.end(), entry.first) != names.end()) o.entries_mut().push_back(entry);
      return std::make_shared<const sql::Value>(sql::Value(std::move(o)));
    };
    return ProjectedCandidate{CandidateRecord{part(fields), false}, part(out_fields)};
  }
  return ProjectedCandidate{
      CandidateRecord{std::make_shared<const sql::Value>(QLR_TRY(std::move(*value))), whole}, nullptr};
}

}  // namespace qlr::engine::idx
