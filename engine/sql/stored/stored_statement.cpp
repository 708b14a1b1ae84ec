/*
 * Turns a statement, or a list of them, into bytes and back by dispatching on the statement's
 * kind. Writing visits the body's variant and hands the payload to that type's own codec; reading
 * takes the revision and kind index, then jumps through a table of readers built from the same
 * variant. The position of an alternative in Statement::Body is therefore part of the stored form.
 */
#include "engine/sql/stored/stored_statement.h"

#include <type_traits>

#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_continue.h"
#include "engine/sql/stored/stored_stmt_admin.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "engine/sql/stored/stored_stmt_data.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// CONTINUE has a reader only; its record is the revision alone.
template <class T>
RevisionResult<void> write_payload(const T& v, Sink& out) {
  if constexpr (std::is_same_v<T, ContinueStatement>) {
    out.push_back(1);
    return {};
  } else {
    return Stored<T>::write(v, out);
  }
}

template <size_t I>
RevisionResult<Statement> read_kind(Source& in) {
  using Alt = std::variant_alternative_t<I, Statement::Body>;
  // A Value sits directly in the body, while the other alternatives are pointers to const
  // payloads, so those drop the const to find their codec and are boxed again.
  if constexpr (std::is_same_v<Alt, Value>) {
    return Statement(QLR_TRY(Stored<Value>::read(in)));
  } else {
    using T = std::remove_const_t<typename Alt::element_type>;
    return Statement(boxed<T>(QLR_TRY(Stored<T>::read(in))));
  }
}

template <size_t... I>
RevisionResult<Statement> read_kind_at(Source& in, uint32_t index, std::index_sequence<I...>) {
  using Reader = RevisionResult<Statement> (*)(Source&);
  static constexpr Reader kReaders[] = {&read_kind<I>...};
  return kReaders[index](in);
}

}  // namespace

RevisionResult<void> Stored<Statement>::write(const Statement& s, Sink& out) {
  out.push_back(5);
  out.push_back(static_cast<uint8_t>(s.kind()));
  return std::visit(
      [&](const auto& payload) -> RevisionResult<void> {
        using Alt = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Alt, Value>) {
          return Stored<Value>::write(payload, out);
        } else {
          return write_payload<std::remove_const_t<typename Alt::element_type>>(*payload, out);
        }
      },
      s.body);
}

RevisionResult<Statement> Stored<Statement>::read(Source& in) {
  // Comes before anything is taken from the source, because the macro is handed the whole call
  // again and that call starts at the record's revision.
  QLR_DEEPER_ON_FRESH_STACK(read(in));
  const uint16_t revision = QLR_TRY(read_revision(in, "Statement", 1, 5));
  // Revision 1 had the 27 kinds up to USE; each later one appended one.
  const uint32_t count = 26 + revision;
  const uint32_t index = QLR_TRY(read_variant(in, "Statement", revision, count));
  struct DepthGuard {
    Source& source;
    ~DepthGuard() { source.leave(); }
  } guard{in};
  // The guard is already in place here, so leave() runs on every exit from this point, a refused
  // enter() included.
  if (!in.enter()) return fail(RevisionError::deserialize("statement nested too deeply"));
  return read_kind_at(in, index, std::make_index_sequence<kStatementKindCount>{});
}

RevisionResult<void> write_statements(const std::vector<Statement>& list, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, list.size());
  for (const Statement& s : list) QLR_TRY_VOID(Stored<Statement>::write(s, out));
  return {};
}

RevisionResult<std::vector<Statement>> read_statements(Source& in) {
  QLR_TRY(read_revision(in, "Statements", 1, 1));
  // Three bytes is the least a statement takes: revision, kind, and a payload such as CONTINUE's
  // lone revision byte.
  const size_t n = QLR_TRY(read_count(in, 3));
  std::vector<Statement> list;
  list.reserve(n);
  for (size_t i = 0; i < n; ++i) list.push_back(QLR_TRY(Stored<Statement>::read(in)));
  return list;
}

}  // namespace qlr::engine::sql
