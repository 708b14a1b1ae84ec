/*
 * Hands one input to each parse entry point in turn and asks every failure for its message, so
 * error text is built as well as values. The same text then goes through a StatementStream, first
 * with partial reads and then with complete reads over the same buffer and stream.
 */
#include "engine/syn/fuzz_entries.h"

#include <string_view>

#include <string>

#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"
#include "engine/syn/stmt_control_stream.h"

namespace qlr::engine::syn {
namespace {

// A successful result is simply dropped. The cast to void marks the message as built on purpose
// and unused.
template <class R>
void settle(const R& r) {
  if (!r) (void)r.error().message();
}

}  // namespace

int fuzz_entries(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  settle(json(text));
  settle(value_legacy_strand(text));
  settle(thing(text));
  settle(thing_with_range(text));
  settle(kind(text));
  settle(datetime(text));
  settle(duration(text));
  settle(idiom(text));
  settle(parse(text));
  settle(parse_with_capabilities(text, ExperimentalCapabilities{true, true, true}));
  settle(block(text));
  // The stream over the same text, statement by statement, as an import
  // would read it.
  StatementStream stream{ParserSettings{}};
  std::string buffer(text);
  // The guard ends the loop even if a call keeps returning statements: a 3-byte text allows at
  // most 4 calls, an empty one still gets 1.
  for (size_t guard = 0; guard <= text.size(); ++guard) {
    auto r = stream.parse_partial(buffer);
    if (!r || !r->has_value()) break;
  }
  for (size_t guard = 0; guard <= text.size(); ++guard) {
    auto r = stream.parse_complete(buffer);
    if (!r || !r->has_value()) break;
  }
  return 0;
}

}  // namespace qlr::engine::syn
