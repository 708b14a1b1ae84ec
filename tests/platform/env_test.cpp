#include "platform/env.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qlr::platform {
namespace {

TEST(Env, SetGetRemove) {
  const std::string name = "QLR_ENV_TEST_VARIABLE";
  ASSERT_TRUE(env_remove(name));
  EXPECT_EQ(env_get(name), std::nullopt);
  ASSERT_TRUE(env_set(name, "première valeur"));
  EXPECT_EQ(env_get(name), "première valeur");
  ASSERT_TRUE(env_set(name, ""));
  EXPECT_EQ(env_get(name), "") << "an empty value is still set";
  ASSERT_TRUE(env_remove(name));
  EXPECT_EQ(env_get(name), std::nullopt);
  EXPECT_TRUE(env_remove(name)) << "removing an unset variable succeeds";
}

TEST(Env, RefusesNamesAndValuesTheEnvironmentCannotHold) {
  using namespace std::string_view_literals;
  EXPECT_FALSE(env_set("", "x"));
  EXPECT_FALSE(env_set("A=B", "x"));
  EXPECT_FALSE(env_set("QLR_ENV_TEST\0X"sv, "x"));
  EXPECT_FALSE(env_set("QLR_ENV_TEST_NUL", "a\0b"sv));
  EXPECT_FALSE(env_remove("A=B"));
  EXPECT_EQ(env_get("A=B"), std::nullopt);
  // A NUL must not truncate the name and read some other variable.
  ASSERT_TRUE(env_set("QLR_ENV_TEST_TRUNC", "1"));
  EXPECT_EQ(env_get("QLR_ENV_TEST_TRUNC\0suffix"sv), std::nullopt);
  ASSERT_TRUE(env_remove("QLR_ENV_TEST_TRUNC"));
  EXPECT_EQ(env_set("A=B", "x").error().message, "invalid environment variable name \"A=B\"");
}

TEST(Env, ThreadsSettingAndReadingAtOnceSeeTheirOwnValues) {
  // setenv may move the environment array while another thread walks it;
  // every access has to hold the module's lock for this to stay sound.
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      const std::string name = "QLR_ENV_TEST_THREAD_" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        const std::string value = std::to_string(i);
        if (!env_set(name, value) || env_get(name) != value) ++mismatches[t];
        (void)env_get("QLR_ENV_TEST_THREAD_" + std::to_string((t + 1) % 4));
      }
      if (!env_remove(name)) ++mismatches[t];
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace qlr::platform
