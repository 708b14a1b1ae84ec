/*
 * Writes a permissions clause by gathering the operations into groups of equal permission and
 * printing one FOR per group. Uniform NONE or FULL is settled before any grouping. The thread's
 * pretty mode decides between line breaks and commas, and a failed write ends the rendering at
 * once.
 */
#include "engine/sql/text/render_permissions.h"

#include <optional>
#include <vector>

#include "engine/sql/syntax/permission.h"
#include "engine/sql/text/render_clauses.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

namespace {

// The condition counts only for Specific; two permissions of any other kind are equal by kind
// alone.
bool same(const Permission& a, const Permission& b) {
  if (a.kind != b.kind) return false;
  return a.kind != Permission::Kind::Specific || a.cond.equal(b.cond);
}

struct PermissionGroup {
  // Borrowed from the caller's Permissions, as the first member of the group; it stands for all
  // operations in `ops`.
  const Permission* perm;
  std::vector<const char*> ops;
};

}  // namespace

FmtResult render_permissions(const Permissions& p, TextSink& sink) {
  const bool skip_delete = sink.alternate();
  QLR_TRY_VOID(sink.write_str("PERMISSIONS"));
  const Permission* all[] = {&p.select, &p.create, &p.update, &p.del};
  const char* names[] = {"select", "create", "update", "delete"};
  auto every = [&](Permission::Kind k) {
    for (const Permission* x : all) {
      if (x->kind != k) return false;
    }
    return true;
  };
  if (every(Permission::Kind::None)) return sink.write_str(" NONE");
  if (every(Permission::Kind::Full)) return sink.write_str(" FULL");

  // Groups keep the order of first appearance: if select equals update and create equals delete,
  // the result is "select, update" and then "create, delete".
  std::vector<PermissionGroup> groups;
  for (size_t i = 0; i < 4; ++i) {
    if (skip_delete && i == 3) break;
    PermissionGroup* g = nullptr;
    for (PermissionGroup& existing : groups) {
      if (same(*existing.perm, *all[i])) {
        g = &existing;
        break;
      }
    }
    // The pointer is used before the next emplace_back, which may move the elements.
    if (!g) g = &groups.emplace_back(PermissionGroup{all[i], {}});
    g->ops.push_back(names[i]);
  }

  const bool pretty = pretty_active();
  // Optional, so that the guard is made only in pretty mode yet lives until the function returns.
  std::optional<PrettyIndentGuard> outer;
  if (pretty) {
    outer.emplace();
  } else {
    QLR_TRY_VOID(sink.write_char(' '));
  }
  PlainSink nested(sink);
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const PermissionGroup& g = groups[gi];
    if (gi) {
      if (pretty) {
        mark_line_break();
      } else {
        QLR_TRY_VOID(sink.write_str(", "));
      }
    }
    QLR_TRY_VOID(sink.write_str("FOR "));
    for (size_t i = 0; i < g.ops.size(); ++i) {
      if (i) QLR_TRY_VOID(sink.write_str(", "));
      QLR_TRY_VOID(sink.write_str(g.ops[i]));
    }
    if (g.perm->kind == Permission::Kind::Specific && pretty) {
      PrettyIndentGuard inner;
      QLR_TRY_VOID(render_permission(*g.perm, nested));
    } else {
      QLR_TRY_VOID(sink.write_char(' '));
      QLR_TRY_VOID(render_permission(*g.perm, nested));
    }
  }
  return {};
}

std::string render_permissions_text(const Permissions& p, bool alternate) {
  std::string out;
  StringSink sink(out, alternate);
  (void)render_permissions(p, sink);  // a string sink never fails
  return out;
}

}  // namespace qlr::engine::sql
