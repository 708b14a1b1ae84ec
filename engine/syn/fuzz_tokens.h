// A libFuzzer-ready entry over the lexer, the glue step and error
// rendering: a fuzz target only forwards its input here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlr::engine::syn {

// Lexes and glues the whole input, reads every literal the glue step meets,
// and renders the first failure against the input. Always returns 0.
int fuzz_tokens(const uint8_t* data, size_t size);

}  // namespace qlr::engine::syn
