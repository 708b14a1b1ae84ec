#include "engine/syn/fuzz_entries.h"

#include <string_view>

#include "engine/sql/idiom.h"
#include "engine/sql/kind.h"
#include "engine/sql/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn {
namespace {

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
  return 0;
}

}  // namespace qlr::engine::syn
