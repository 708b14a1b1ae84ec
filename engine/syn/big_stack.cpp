#include "engine/syn/big_stack.h"

#include "platform/stack.h"

namespace qlr::engine::syn {
namespace {

// Room for the deepest text the depth limits admit, with a wide margin. The
// tool's threads (16 MiB) have it, so their parses start no thread;
// sanitizer builds need several times the usual frames.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kParseRoom = size_t{32} << 20;
#else
constexpr size_t kParseRoom = size_t{8} << 20;
#endif

}  // namespace

void run_on_big_stack(const std::function<void()>& work) {
  platform::run_with_stack("veldrinql-parse", kParseRoom, work);
}

}  // namespace qlr::engine::syn
