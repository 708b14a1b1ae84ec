// A libFuzzer-ready entry over the data-value entry points: a fuzz target
// only forwards its input here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlr::engine::syn {

// Runs every data-value entry point (JSON, record ids and ranges, kinds,
// values, datetimes, durations) on the input and renders each failure.
// Always returns 0.
int fuzz_entries(const uint8_t* data, size_t size);

}  // namespace qlr::engine::syn
