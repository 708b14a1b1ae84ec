#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <alloca.h>
#include <stdexcept>
#include <string>

namespace qlr::platform {
namespace {

TEST(ThreadName, SystemNameIsCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string logical;
    std::string system;
  };
  const Case cases[] = {
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"quorin-legacy-recovery", "quorin-legacy-r"},
      {"veldrinkv-commitpool", "veldrinkv-commi"},
      // "é" is two bytes; at bytes 14-15 it would be split, so it is dropped.
      {"abcdefghijklmné", "abcdefghijklmn"},
      // ... but at bytes 13-14 it fits whole.
      {"abcdefghijklmée", "abcdefghijklmé"},
      // A four-byte character straddling the limit.
      {"abcdefghijkl\xF0\x9F\x98\x80", "abcdefghijkl"},
  };
  for (const auto& c : cases) EXPECT_EQ(system_thread_name(c.logical), c.system) << c.logical;
}

TEST(ThreadName, ThreadKeepsLogicalNameAndGetsTruncatedSystemName) {
  auto handle = spawn("quorin-legacy-recovery", kBigStackBytes, [] {
    char sys[32] = {};
    pthread_getname_np(pthread_self(), sys, sizeof sys);
    return current_thread_name() + "|" + sys;
  });
  ASSERT_TRUE(handle.has_value());
  auto names = handle->join();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, "quorin-legacy-recovery|quorin-legacy-r");
}

TEST(Thread, BigStackHoldsTwelveMebibytes) {
  // Beyond the usual 8 MiB default: this crashes unless the size took effect.
  auto handle = spawn("deep", kBigStackBytes, [] {
    constexpr std::size_t kBytes = 12u << 20;
    auto* p = static_cast<volatile char*>(alloca(kBytes));
    // Touch from the top down, so a short stack hits its guard page first
    // instead of scribbling over whatever lies below it.
    for (std::size_t i = kBytes; i >= 4096; i -= 4096) p[i - 4096] = 1;
    return static_cast<int>(p[0]);
  });
  ASSERT_TRUE(handle.has_value());
  auto r = handle->join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1);
}

TEST(Thread, JoinReportsPanicsAndExceptions) {
  struct Case {
    const char* what;
    std::move_only_function<void()> body;
    std::string message;
  };
  Case cases[] = {
      {"exception", [] { throw std::runtime_error("boom"); }, "boom"},
      {"panic", [] { panic("explicit stop"); }, "explicit stop"},
      // A panic must pass through the body's own handlers of std::exception.
      {"panic through catch",
       [] {
         try {
           panic("not swallowed");
         } catch (const std::exception&) {
         }
       },
       "not swallowed"},
      {"non-standard exception", [] { throw 42; }, "panic with a non-standard exception"},
  };
  for (auto& c : cases) {
    auto t = Thread::start("panicky", kBigStackBytes, std::move(c.body));
    ASSERT_TRUE(t.has_value()) << c.what;
    auto r = t->join();
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
}

TEST(Thread, ValueIsHandedBackAndSecondJoinIsHarmless) {
  auto handle = spawn("value", kBigStackBytes,
                      [] { return Result<int, std::string>(fail(std::string("e"))); });
  ASSERT_TRUE(handle.has_value());
  auto r = handle->join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error(), "e");

  auto t = Thread::start("once", kBigStackBytes, [] {});
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->join().has_value());
  EXPECT_FALSE(t->joinable());
  EXPECT_TRUE(t->join().has_value());
}

TEST(Thread, StartFailureCarriesSystemText) {
  // A stack larger than the address space cannot be mapped.
  auto t = Thread::start("huge", std::size_t{1} << 50, [] {});
  ASSERT_FALSE(t.has_value());
  EXPECT_FALSE(t.error().message.empty());
}

}  // namespace
}  // namespace qlr::platform
