// Idioms: read from their start value, the current document, or (outside
// any record) only their method tail, from NONE.
#include <algorithm>

#include "engine/eval/compute.h"
#include "engine/eval/path.h"
#include "engine/sql/syntax/idiom.h"

namespace qlr::engine::eval {

using sql::Value;

// Each branch passes what get returns through compute once more, so an expression found at the
// path is evaluated before the caller sees it. An error from either step ends the call.
EngineResult<Value> compute_idiom(const sql::Idiom& i, QLR_EVAL_ARGS) {
  const auto& parts = i.parts;
  if (!parts.empty() && parts.front().kind == sql::Part::Kind::Start) {
    Value s = QLR_TRY(compute(parts.front().values.front(), stk, ctx, opt, doc));
    Value got = QLR_TRY(get(s, stk, ctx, opt, doc, Path(parts).subspan(1)));
    return compute(got, stk, ctx, opt, doc);
  }
  if (doc) {
    Value got = QLR_TRY(get(doc->value(), stk, ctx, opt, doc, Path(parts)));
    return compute(got, stk, ctx, opt, doc);
  }
  // With no document, field parts before the first method have nothing to read and are skipped.
  // For parts a, b, m() the subspan starts at 2, so m() runs on NONE.
  auto it = std::find_if(parts.begin(), parts.end(), [](const sql::Part& p) { return p.kind == sql::Part::Kind::Method; });
  if (it == parts.end()) return compute(Value(), stk, ctx, opt, doc);
  Value got = QLR_TRY(get(Value(), stk, ctx, opt, nullptr, Path(parts).subspan(static_cast<size_t>(it - parts.begin()))));
  return compute(got, stk, ctx, opt, doc);
}

}  // namespace qlr::engine::eval
