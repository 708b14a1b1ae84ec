// A libFuzzer-ready entry over the parse entry points: a fuzz target only
// forwards its input here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlr::engine::syn {

// Runs every entry point (JSON, record ids and ranges, kinds, values,
// datetimes, durations, idioms, whole queries, blocks and the statement
// stream) on the input and renders each failure.
// Always returns 0.
int fuzz_entries(const uint8_t* data, size_t size);

}  // namespace qlr::engine::syn
