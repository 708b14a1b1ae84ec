/*
 * Ends the process when a push finds TokenBuffer's ring already full.
 */
#include "engine/syn/token_buffer.h"

#include <cstdio>
#include <cstdlib>

namespace qlr::engine::syn {

void TokenBuffer::buffer_full() {
  std::fputs("token buffer full\n", stderr);
  std::abort();
}

}  // namespace qlr::engine::syn
