// Figures about the machine and the engine process, kept in one
// process-wide record that the node registration and its heart-beat
// refresh and INFO reads. Every figure is zero until the first refresh.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qlr::engine::cnf {

// Fields in the order INFO reports them.
struct SystemInformation {
  size_t available_parallelism = 0;  // logical processors this process may use
  float cpu_usage = 0;               // percent of one processor since the last refresh
  std::array<double, 3> load_average{};  // 1, 5 and 15 minutes
  uint64_t memory_usage = 0;         // resident bytes of this process
  size_t physical_cores = 0;         // 0 when the platform cannot tell
  size_t memory_allocated = 0;       // no source: always 0
  size_t threads = 0;                // no source: always 0

  friend bool operator==(const SystemInformation&, const SystemInformation&) = default;
};

// A copy of the record as the last refresh left it.
[[nodiscard]] SystemInformation system_information();

// Samples this process and the machine and writes the record. Never fails:
// a figure the platform does not give stays 0. Refreshes are serialised by
// the probe's lock, taken before the record's, so concurrent refreshes leave
// one consistent set of figures.
void refresh_system_information();

}  // namespace qlr::engine::cnf
