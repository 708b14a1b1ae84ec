// The table's field definitions applied to a record (DEFAULT, VALUE, TYPE,
// ASSERT, READONLY, PERMISSIONS and the REFERENCE keys), and the removal
// of fields a SCHEMAFULL table does not define.

#include "engine/cnf/capabilities.h"
#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/eval/path.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::doc {

namespace {

using Path = std::vector<sql::Part>;

// Index parts compare by numeric value and field parts by name. Parts of other kinds match on kind
// alone, so `a[*]` equals `a[*]`, while `a[*]` and `a[0]` differ.
bool same_path(std::span<const sql::Part> a, std::span<const sql::Part> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    if (a[i].kind == sql::Part::Kind::Field && a[i].name != b[i].name) return false;
    if (a[i].kind == sql::Part::Kind::Index && !sql::Value(a[i].index).eq(sql::Value(b[i].index))) return false;
  }
  return true;
}

bool starts_with(std::span<const sql::Part> path, std::span<const sql::Part> prefix) {
  // A path counts as starting with itself. The size test has to come first, since taking more
  // parts than the span holds is undefined behaviour.
  return prefix.size() <= path.size() && same_path(path.first(prefix.size()), prefix);
}

bool is_id_name(const sql::Idiom& i) { return same_path(i.parts, path_id().parts); }

std::string idiom_text(const sql::Idiom& i) { return sql::Value(i).to_sql(); }

bool allows_refs(const dbs::FrozenContext& ctx) {
  return ctx->capabilities().allows_experimental(cnf::ExperimentalTarget::RecordReferences);
}

// The references value a field of a references type holds, read when the
// record is; none for a field of another type.
std::optional<sql::Value> refs_value_of(const dbs::FrozenContext& ctx, const sql::DefineFieldStatement& fd) {
  // With the record references capability off, a references field is handled like a field of
  // another type.
  if (!allows_refs(ctx) || !fd.kind) return std::nullopt;
  sql::Refs refs;
  auto add = [&](const sql::Kind& k) {
    refs.entries.emplace_back(k.names.empty() ? std::nullopt : std::optional<std::string>(k.names.front()),
                              k.ref_path ? std::optional<sql::Idiom>(*k.ref_path) : std::nullopt);
  };
  if (fd.kind->tag == sql::Kind::Tag::References) {
    add(*fd.kind);
  } else if (fd.kind->tag == sql::Kind::Tag::Either) {
    // A union counts only when each member is a references type; one other member makes the whole
    // field an ordinary one. Each member adds an entry of its own, with the table and path left
    // open where the kind names none.
    for (const auto& m : fd.kind->inner) {
      if (m.tag != sql::Kind::Tag::References) return std::nullopt;
      add(m);
    }
  } else {
    return std::nullopt;
  }
  return sql::Value(std::move(refs));
}

// Value::walk: a plain path gives itself; a `[*]` part expands into one
// path per element of the array there.
void walk(const sql::Value& v, std::span<const sql::Part> name, Path& prefix, std::vector<Path>& out) {
  // Looks for the first `[*]`. With `a.b[*].c` and two elements in `a.b`, the result is `a.b[0].c`
  // and `a.b[1].c`, in that order. Later `[*]` parts are expanded by the recursion.
  size_t i = 0;
  while (i < name.size() && name[i].kind != sql::Part::Kind::All) ++i;
  if (i == name.size()) {
    Path p = prefix;
    p.insert(p.end(), name.begin(), name.end());
    out.push_back(std::move(p));
    return;
  }
  Path head = prefix;
  head.insert(head.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(i));
  const sql::Value at = sql::pick(v, head);
  // Nothing to expand: a missing value, a non-array or an empty array gives no path, so a
  // definition on `tags[*]` then does nothing for this record.
  if (!at.is_array()) return;
  for (size_t k = 0; k < at.as_array().size(); ++k) {
    Path next = head;
    next.push_back(sql::Part::at(sql::Number(static_cast<int64_t>(k))));
    // `next` is a full path from the root of `v`, so the recursion keeps picking from the same
    // `v`; only the part of the name after the `[*]` is left to walk.
    walk(v, name.subspan(i + 1), next, out);
  }
}

std::vector<Path> walk_paths(const sql::Value& v, const sql::Idiom& name) {
  std::vector<Path> out;
  Path prefix;
  walk(v, name.parts, prefix, out);
  return out;
}

// Value::changed: what the statement changed, for two objects; otherwise
// the new value.
sql::Value changed(const sql::Value& before, const sql::Value& after) {
  // A new record has NONE before it, so its whole value counts as changed. Arrays are not compared
  // by element: a changed array is given in full.
  if (!before.is_object() || !after.is_object()) return after;
  sql::Object out;
  // Removed keys are recorded as NONE. From {a: 1, b: 2, c: 3} to {a: 1, b: 5} the result is {c:
  // NONE, b: 5}: `a` is left out because it did not change.
  for (const auto& [k, v] : before.as_object()) {
    if (!after.as_object().contains(k)) out.insert(k, sql::Value::none());
  }
  for (const auto& [k, v] : after.as_object()) {
    const sql::Value* b = before.as_object().get(k);
    if (b == nullptr) {
      // The test below is `identical`, not `eq`, so a number that only changes its kind still
      // counts as a change.
      out.insert(k, v);
    } else if (!b->identical(v)) {
      out.insert(k, changed(*b, v));
    }
  }
  return sql::Value(std::move(out));
}

// Carries one definition through its clauses for one concrete path. It holds mostly references,
// also to the options made for that path, so it must not outlive the loop pass that builds it. The
// value being worked on is handed from method to method and reaches the document only when the
// caller puts it there.
struct FieldClause {
  const sql::DefineFieldStatement& fd;
  eval::Stk& stk;
  const dbs::FrozenContext& ctx;
  const dbs::Options& opt;
  Document& doc;
  const sql::Thing& rid;
  SharedValue old;
  SharedValue input;
  // The context of the last clause, kept so that `before` and `input` are bound once for all the
  // clauses of this path. Empty before the first clause and whenever the context could not be
  // taken back.
  std::optional<dbs::Context> clause;

  bool is_new() const { return doc.initial.value().is_none(); }

  // Computes one clause with `value` and `after` both bound to the value as it stands at that
  // stage, so an ASSERT sees what VALUE produced. The document passed along is the current record,
  // where this field still has its earlier content because the caller writes it last. Fields
  // defined earlier already show their final values there.
  EngineResult<sql::Value> eval_clause(const sql::Value& expr, const sql::Value& now, const dbs::Options& o) {
    auto shared_now = std::make_shared<const sql::Value>(now);
    dbs::Context c = clause ? std::move(*clause) : dbs::Context::new_child(ctx);
    if (!clause) {
      c.add_value("before", old);
      c.add_value("input", input);
    }
    // A moved-from optional still counts as holding a value. Without the reset, an error in the
    // computation below would leave a used-up context for the next clause to pick up.
    clause.reset();
    // These two are bound anew for each clause, also on a reused context, so the reuse counts on a
    // later binding taking the place of the earlier one.
    c.add_value("after", shared_now);
    c.add_value("value", shared_now);
    dbs::FrozenContext frozen = dbs::Context::freeze(std::move(c));
    sql::Value r = QLR_TRY(eval::compute(expr, stk, frozen, o, &doc.current));
    auto back = dbs::Context::unfreeze(std::move(frozen));
    if (back) clause.emplace(std::move(*back));
    return r;
  }

  EngineError field_check(const sql::Value& v) const {
    return EngineError::make(ErrorCode::FieldCheck, rid.to_sql(), v.to_sql(), sql::error_object(sql::Value(fd.name)),
                             fd.kind ? fd.kind->to_string() : std::string());
  }

  std::optional<sql::Value> refs_type_value() const { return refs_value_of(ctx, fd); }

  EngineResult<sql::Value> apply_default(sql::Value v) {
    // Only NONE is filled in; a NULL stays NULL. On an existing record a missing field stays
    // missing unless the default is marked as always applying.
    if (!v.is_none()) return v;
    if (!is_new() && !fd.default_always) return v;
    const sql::Value* expr = nullptr;
    if (fd.default_value) {
      expr = &*fd.default_value;
    } else if (fd.value && fd.value->is_static()) {
      // A static VALUE stands in for a missing DEFAULT. With TYPE int and VALUE 5, a new record
      // without the field gets 5 here, so the type check that runs ahead of VALUE sees 5 and not
      // NONE.
      expr = &*fd.value;
    }
    if (expr == nullptr) return v;
    return eval_clause(*expr, v, opt);
  }

  EngineResult<sql::Value> apply_value(sql::Value v) {
    if (!fd.value) return v;
    return eval_clause(*fd.value, v, opt);
  }

  EngineResult<sql::Value> coerce(sql::Value v) const {
    // `fd.kind` must be set; apply_type sees to that. The value is moved into the coercion, so on
    // failure the offending value is read back from the error to build the message about this
    // field. Errors other than a failed coercion pass through unchanged.
    auto r = sql::coerce_to(std::move(v), *fd.kind);
    if (r) return std::move(*r);
    if (r.error().is(ErrorCode::CoerceTo)) {
      const sql::Value* from = sql::error_value(r.error(), "from");
      return fail(field_check(from != nullptr ? *from : sql::Value::none()));
    }
    return fail(std::move(r).error());
  }

  EngineResult<sql::Value> apply_type(sql::Value v) const {
    if (!fd.kind) return v;
    // The id field holds a whole record id, but its type describes the key part. With TYPE int and
    // `person:7`, the 7 is coerced as a check only, and `person:7` itself is returned. A record
    // type accepts the id without looking at the key.
    if (is_id_name(fd.name)) {
      if (!v.is_thing()) return fail(field_check(v));
      if (fd.kind->tag == sql::Kind::Tag::Record) return v;
      QLR_TRY_VOID(coerce(v.as_thing().id.kind() == sql::Id::Kind::Number
                              ? sql::Value(static_cast<long long>(v.as_thing().id.as_number()))
                          : v.as_thing().id.kind() == sql::Id::Kind::String
                              ? sql::Value::strand(v.as_thing().id.as_string())
                          : v.as_thing().id.kind() == sql::Id::Kind::Uuid ? sql::Value(v.as_thing().id.as_uuid())
                          : v.as_thing().id.kind() == sql::Id::Kind::Array ? sql::Value(v.as_thing().id.as_array())
                                                                            : sql::Value(v.as_thing().id.as_object())));
      return v;
    }
    return coerce(std::move(v));
  }

  EngineResult<sql::Value> apply_assert(sql::Value v) {
    // An optional field left out is not asserted: `option<int>` with `$value > 0` accepts a record
    // without the field. A field with no type at all gets no such exemption, and its ASSERT runs
    // on NONE.
    if (v.is_none() && fd.kind &&
        (fd.kind->tag == sql::Kind::Tag::Any || fd.kind->tag == sql::Kind::Tag::Option)) {
      return v;
    }
    if (!fd.assert) return v;
    sql::Value r = QLR_TRY(eval_clause(*fd.assert, v, opt));
    if (!r.is_truthy()) {
      return fail(EngineError::make(ErrorCode::FieldValue, rid.to_sql(), v.to_sql(),
                                    sql::error_object(sql::Value(fd.name)), fd.assert->to_sql()));
    }
    return v;
  }

  // A refused change raises no error: the field quietly goes back to its old value. Changing 100
  // to 200 without permission leaves 100, and on a new record the old value is NONE, so the field
  // ends up absent.
  EngineResult<sql::Value> apply_permissions(sql::Value v) {
    if (!QLR_TRY(opt.check_perms(iam::Action::Edit))) return v;
    const sql::Permission& p = is_new() ? fd.permissions.create : fd.permissions.update;
    switch (p.kind) {
      case sql::Permission::Kind::Full: return v;
      case sql::Permission::Kind::None: return v.identical(*old) ? v : *old;
      case sql::Permission::Kind::Specific: break;
    }
    // Permissions are switched off for the condition itself, so that data it reads is not
    // subjected to permission checks in turn.
    sql::Value r = QLR_TRY(eval_clause(p.cond, v, opt.with_permissions(false)));
    if (r.is_truthy()) return v;
    return v.identical(*old) ? v : *old;
  }
};

kvs::Val empty_val() { return {}; }

}  // namespace

// The REFERENCE keys of one field: the old target's key goes, the new
// target's key is written, in the same pass (also per array element).
EngineResult<void> update_references(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt, const sql::DefineFieldStatement& fd,
                                     const sql::Thing& rid, const sql::Value& old, const sql::Value& now) {
  if (!allows_refs(ctx) || !fd.reference) return {};
  // An unchanged value needs no key work, which spares the transaction on writes that leave the
  // reference alone.
  if (now.eq(old)) return {};
  std::vector<sql::Thing> removed;
  std::optional<sql::Thing> added;
  std::string path = idiom_text(fd.name);
  if (old.is_thing()) {
    // The record may still point at the old target from another element.
    sql::Value again = QLR_TRY(eval::get(d.current.value(), stk, ctx, opt, &d.current, fd.name.parts));
    // Matters for `friends[*]`: if element 0 moves from `a:1` to `b:2` while element 1 still holds
    // `a:1`, the key of `a:1` must stay, as all elements share one key per target. A plain field
    // gives no array here, so its old target is always released.
    bool still = false;
    if (again.is_array()) {
      for (const auto& e : again.as_array()) still = still || e.eq(old);
    }
    if (!still) removed.push_back(old.as_thing());
    // A reference moved from one record to another needs the new key too.
    if (now.is_thing()) added = now.as_thing();
  } else if (old.is_array()) {
    // Element keys are stored under the element path, so for a field `friends` the keys to delete
    // are those of `friends[*]`. Only removals are worked out in this branch: from [a:1, b:2] to
    // [b:2] it drops `a:1`. A key for a new element is written when this function runs on a path
    // whose value is the record id itself.
    path += "[*]";
    for (const auto& e : old.as_array()) {
      if (!e.is_thing()) continue;
      bool kept = false;
      if (now.is_array()) {
        for (const auto& x : now.as_array()) kept = kept || x.eq(e);
      }
      if (!kept) removed.push_back(e.as_thing());
    }
  } else if (now.is_thing()) {
    added = now.as_thing();
  } else {
    return {};
  }
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(transaction(ctx));
  for (const sql::Thing& t : removed) {
    // The key begins with the referenced record and ends with the referring one, so the references
    // to a record lie together under its own table and id.
    QLR_TRY_VOID(tx->del(key::Ref(ns, db, t.tb, t.id, rid.tb, path, rid.id)));
  }
  if (added) {
    QLR_TRY_VOID(tx->set(key::Ref(ns, db, added->tb, added->id, rid.tb, idiom_text(fd.name), rid.id), empty_val()));
  }
  return {};
}

// Runs each definition over the paths it matches in the current record and writes the result back
// before the next one, so the order of definitions decides what a clause can see of other fields.
// The first error ends the step, with the fields done so far already changed in the document.
EngineResult<void> Steps::apply_field_definitions(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                  const dbs::Options& opt, const StatementRef& stm) {
  const SharedThing rid = QLR_TRY(d.id());
  if (opt.import) {
    // An import stores values as exported, but the reverse keys of REFERENCE
    // fields are not exported: without them references() reads empty. A
    // references value is written as the empty array it reads as without a
    // record: there it is that value again, and reads the rebuilt keys.
    auto fds = QLR_TRY(d.fields(ctx, opt));
    for (const sql::DefineFieldStatement& fd : *fds) {
      if (auto refs = refs_value_of(ctx, fd)) {
        for (const Path& k : walk_paths(d.current.value(), fd.name)) {
          const sql::Value given = sql::pick(d.current.value(), k);
          if (given.is_array() && given.as_array().empty()) sql::put(d.current.as_mut_value(), k, *refs);
        }
        continue;
      }
      if (!fd.reference) continue;
      const dbs::Options fopt = opt.with_auth_limit(fd.auth_limit);
      for (const Path& k : walk_paths(d.current.value(), fd.name)) {
        // Comparing with the initial value means only differences touch keys; for a record that
        // did not exist, each reference found is simply added.
        QLR_TRY_VOID(update_references(d, stk, ctx, fopt, fd, *rid, sql::pick(d.initial.value(), k),
                                       sql::pick(d.current.value(), k)));
      }
    }
    // An import stops here: no DEFAULT, VALUE, TYPE, ASSERT, READONLY or PERMISSIONS clause is
    // applied to it.
    return {};
  }
  // The name of the last optional field that ended as NONE. Definitions beneath it are skipped, or
  // a required `a.b` would refuse a record that rightly leaves out the optional `a`.
  std::optional<sql::Idiom> prefix;
  auto fds = QLR_TRY(d.fields(ctx, opt));
  // Without definitions the loop below reads nothing, so the difference it
  // would read is not worked out.
  if (fds->empty()) return {};
  // Taken once, before the loop starts to rewrite the current value, so `input` shows what the
  // statement changed and not what earlier definitions made of it.
  const sql::Value input = changed(d.initial.value(), d.current.value());
  const bool is_new = d.initial.value().is_none();
  // A DROP table keeps no record, so its writes name no referenced record:
  // a key would make record::refs and the ON DELETE clauses act for a
  // record that does not exist.
  const bool keeps_refs = !drops_writes(*QLR_TRY(d.table(ctx, opt)), opt);
  const sql::Data* data = stm.data();
  for (const sql::DefineFieldStatement& fd : *fds) {
    bool skipped = false;
    if (prefix) {
      if (starts_with(fd.name.parts, prefix->parts)) {
        skipped = true;
      } else {
        // The skipping ends at the first definition outside the prefix, so it relies on subfields
        // following their parent directly in the list.
        prefix.reset();
      }
    }
    // The paths are worked out per definition, not once for the record, so a `[*]` definition
    // meets the elements the array has after the earlier definitions did their work.
    const std::vector<Path> pairs = walk_paths(d.current.value(), fd.name);
    for (const Path& k : pairs) {
      sql::Value val = sql::pick(d.current.value(), k);
      const dbs::Options fopt = opt.with_auth_limit(fd.auth_limit);
      auto old = std::make_shared<const sql::Value>(sql::pick(d.initial.value(), k));
      auto in = std::make_shared<const sql::Value>(sql::pick(input, k));
      // The id of an existing record can only be confirmed, never changed, and its clauses are not
      // run again. For a new record the id goes on through the clauses below like other fields.
      if (is_id_name(fd.name) && !is_new) {
        if (!val.eq(*old)) {
          return fail(EngineError::make(ErrorCode::FieldReadonly, rid->to_sql(), sql::error_object(sql::Value(fd.name))));
        }
        continue;
      }
      if (fd.readonly && !is_new) {
        if (!val.eq(*old)) {
          // CONTENT replaces the whole object, so leaving out a readonly field is not taken as an
          // attempt to change it: the old value is put back. Giving a different value is still
          // refused, and so is a removal by another kind of clause.
          if (data != nullptr && data->kind == sql::Data::Kind::ContentExpression && val.is_none()) {
            QLR_TRY_VOID(eval::set(d.current.as_mut_value(), stk, ctx, fopt, k, *old));
            continue;
          }
          return fail(EngineError::make(ErrorCode::FieldReadonly, rid->to_sql(), sql::error_object(sql::Value(fd.name))));
        }
        // An equal number of another kind is no change to refuse, and the
        // field keeps what it holds.
        if (!val.identical(*old)) QLR_TRY_VOID(eval::set(d.current.as_mut_value(), stk, ctx, fopt, k, *old));
        continue;
      }
      FieldClause fc{fd, stk, ctx, fopt, d, *rid, old, in, std::nullopt};
      if (auto refs = fc.refs_type_value()) {
        val = std::move(*refs);
      } else if (!skipped) {
        val = QLR_TRY(fc.apply_default(std::move(val)));
        // TYPE runs on both sides of VALUE: first so that the expression works on a value of the
        // declared type, then so that its result is held to that type too. Input of the wrong type
        // is therefore refused even where VALUE would have ignored it.
        if (fd.value) {
          val = QLR_TRY(fc.apply_type(std::move(val)));
          val = QLR_TRY(fc.apply_value(std::move(val)));
        }
        val = QLR_TRY(fc.apply_type(std::move(val)));
        val = QLR_TRY(fc.apply_assert(std::move(val)));
        if (keeps_refs) QLR_TRY_VOID(update_references(d, stk, ctx, fopt, fd, *rid, *old, val));
      }
      val = QLR_TRY(fc.apply_permissions(std::move(val)));
      if (!skipped) {
        if (val.is_none() && fd.kind &&
            (fd.kind->tag == sql::Kind::Tag::Any || fd.kind->tag == sql::Kind::Tag::Option)) {
          prefix = fd.name;
        }
        // A NONE is written like any other value; drop_undefined_fields is what cuts such entries
        // out.
        sql::put(d.current.as_mut_value(), k, std::move(val));
      }
    }
  }
  return {};
}

namespace {

// Every path of `v`, objects' entries and (mode 2) array element paths
// included, elements from last to first.
void every(const sql::Value& v, Path& prefix, int mode, std::vector<Path>& out) {
  // For {a: [{b: 1}]}, mode 1 gives `a` and `a[0].b`, and mode 2 gives `a`, `a[0]` and `a[0].b`.
  // The caller's prefix starts each path and is restored on return.
  if (v.is_object()) {
    for (const auto& [k, x] : v.as_object()) {
      prefix.push_back(sql::Part::field(k));
      out.push_back(prefix);
      every(x, prefix, mode, out);
      prefix.pop_back();
    }
  } else if (v.is_array()) {
    const auto& a = v.as_array();
    // Counting down lets a caller cut by these paths: removing `a[2]` does not shift `a[0]` or
    // `a[1]`.
    for (size_t i = a.size(); i-- > 0;) {
      prefix.push_back(sql::Part::at(sql::Number(static_cast<int64_t>(i))));
      if (mode == 2) out.push_back(prefix);
      every(a[i], prefix, mode, out);
      prefix.pop_back();
    }
  }
}

std::vector<Path> every_with_mode(const sql::Value& v, int mode) {
  std::vector<Path> out;
  Path prefix;
  every(v, prefix, mode, out);
  return out;
}

// Whether an object entry anywhere in `v`, through objects and arrays,
// holds NONE: the only paths the cut of empty fields can remove.
bool holds_none_entry(const sql::Value& v) {
  // A cheap look that spares building the whole list of paths. A NONE that is itself an array
  // element does not count: [1, NONE] gives false, but [{a: NONE}] gives true.
  if (v.is_object()) {
    for (const auto& [k, x] : v.as_object()) {
      if (x.is_none() || holds_none_entry(x)) return true;
    }
  } else if (v.is_array()) {
    for (const auto& x : v.as_array()) {
      if (holds_none_entry(x)) return true;
    }
  }
  return false;
}

bool is_special(const Path& p) {
  // These fields are set by the engine itself, so a SCHEMAFULL table keeps them without a
  // definition. Only the exact paths match.
  return same_path(p, path_id().parts) || same_path(p, path_in().parts) || same_path(p, path_out().parts) ||
         same_path(p, path_edge().parts);
}

}  // namespace

EngineResult<void> Steps::drop_undefined_fields(Document& d, eval::Stk&, const dbs::FrozenContext& ctx,
                                                const dbs::Options& opt, const StatementRef&) {
  auto tb = QLR_TRY(d.table(ctx, opt));
  // An import brings back records as the source kept them, also those
  // written before the table became SCHEMAFULL.
  if (tb->full && !opt.import) {
    std::vector<Path> defined;
    auto fds = QLR_TRY(d.fields(ctx, opt));
    for (const auto& fd : *fds) {
      // A flexible field, or one whose type includes a literal, defines all it contains. With
      // {meta: {x: {y: 1}}} and a flexible `meta`, the paths `meta`, `meta.x` and `meta.x.y` all
      // count as defined.
      const bool deep = fd.flex || (fd.kind && fd.kind->includes_literal());
      for (auto& p : value_each(d.current.value(), fd.name)) {
        if (deep) {
          defined.push_back(p);
          Path prefix = p;
          every(sql::pick(d.current.value(), p), prefix, 2, defined);
        } else {
          defined.push_back(std::move(p));
        }
      }
    }
    // The list is complete before the first cut, so changing the record inside the loop does not
    // disturb the iteration.
    for (const Path& p : every_with_mode(d.current.value(), 2)) {
      bool keep = is_special(p);
      for (const Path& x : defined) keep = keep || same_path(p, x);
      if (keep) continue;
      // In strict mode the first undefined field fails the write; otherwise the field is dropped
      // without a word.
      if (opt.strict) {
        return fail(EngineError::make(ErrorCode::FieldUndefined, tb->name, sql::error_object(sql::Value(sql::Idiom{p}))));
      }
      sql::cut(d.current.as_mut_value(), p);
    }
  }
  // From here on the step covers schemaless tables and imports too: an entry set to NONE means the
  // field is absent, so it is not kept in the record.
  if (!holds_none_entry(d.current.value())) return {};
  // Mode 1 lists no bare element paths, so a NONE inside an array stays and the other elements
  // keep their positions.
  for (const Path& p : every_with_mode(d.current.value(), 1)) {
    if (sql::pick(d.current.value(), p).is_none()) sql::cut(d.current.as_mut_value(), p);
  }
  return {};
}

EngineResult<void> Steps::remove_outgoing_references(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                     const dbs::Options& opt, const StatementRef&) {
  if (opt.import) return {};
  const SharedThing rid = QLR_TRY(d.id());
  auto fds = QLR_TRY(d.fields(ctx, opt));
  for (const auto& fd : *fds) {
    if (!fd.reference) continue;
    const dbs::Options fopt = opt.with_auth_limit(fd.auth_limit);
    // The current value must still hold the record's fields at this point, as the keys to remove
    // are worked out from it.
    for (const Path& k : walk_paths(d.current.value(), fd.name)) {
      const sql::Value v = sql::pick(d.current.value(), k);
      if (v.is_none() || (v.is_array() && v.as_array().empty())) continue;
      // Passing the present value as the old one and NONE as the new one leaves update_references
      // with only deletions. An array [a:1, b:2] loses both its keys.
      QLR_TRY_VOID(update_references(d, stk, ctx, fopt, fd, *rid, v, sql::Value::none()));
    }
  }
  return {};
}

}  // namespace qlr::engine::doc
