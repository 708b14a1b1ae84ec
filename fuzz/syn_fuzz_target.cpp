// libFuzzer target over the query-language front end: the lexer and glue
// step, then every entry point. Build with a compiler that has libFuzzer
// and std::expected (see fuzz/README.md).
#include <cstddef>
#include <cstdint>

#include "engine/syn/fuzz_entries.h"
#include "engine/syn/fuzz_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlr::engine::syn::fuzz_tokens(data, size);
  qlr::engine::syn::fuzz_entries(data, size);
  return 0;
}
