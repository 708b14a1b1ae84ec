#include "engine/cnf/system_information.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace qlr::engine::cnf {
namespace {

// One test: the record is process-wide, and the zero state can only be seen
// before the first refresh.
TEST(SystemInformation, ZeroUntilRefreshedThenSampled) {
  EXPECT_EQ(system_information(), SystemInformation{});

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { refresh_system_information(); });
  for (auto& t : threads) t.join();

  const SystemInformation s = system_information();
  EXPECT_GE(s.available_parallelism, 1u);
  EXPECT_LE(s.available_parallelism, static_cast<size_t>(sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_GT(s.memory_usage, 0u);
  EXPECT_GE(s.cpu_usage, 0.0f);
  for (double l : s.load_average) EXPECT_GE(l, 0.0);
  EXPECT_LE(s.physical_cores, static_cast<size_t>(sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_EQ(s.memory_allocated, 0u);
  EXPECT_EQ(s.threads, 0u);

  refresh_system_information();
  EXPECT_EQ(system_information().memory_allocated, 0u);
  EXPECT_EQ(system_information().threads, 0u);
}

}  // namespace
}  // namespace qlr::engine::cnf
