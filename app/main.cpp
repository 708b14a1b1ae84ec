// Process entry: the work runs on a dedicated big-stack thread so deep
// recursion in the engine has room, and main only reports the outcome
// (app/tool_main.cpp, shared with the test programs that wrap the tool).
#include "app/tool_main.h"

#if defined(QLR_WITH_MIMALLOC)
#include <mimalloc.h>

#include <cstddef>
#include <new>

// The allocator linked in place of the system's ends the process when a
// throwing `new` finds no memory; the language has it throw instead, so
// that the failure unwinds to the worker's top and is reported there like
// any other. Same allocator, same fast path: only the failure differs.
namespace {
void* allocated(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return allocated(mi_malloc(n)); }
void* operator new[](std::size_t n) { return allocated(mi_malloc(n)); }
void* operator new(std::size_t n, std::align_val_t a) {
  return allocated(mi_malloc_aligned(n, static_cast<std::size_t>(a)));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocated(mi_malloc_aligned(n, static_cast<std::size_t>(a)));
}
#endif

int main(int argc, char** argv) { return qlr::app::run_tool(argc, argv); }
