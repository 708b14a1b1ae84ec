// The keys that the catalog lookups, the change-feed clean-up and the
// transactor encode and decode through one entry point each.
#include <gtest/gtest.h>

#include <functional>

#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using test::hex;
using test::to_hex;

TEST(KeyEntryPoints, ByteVectors) {
  struct Case {
    const char* what;
    std::function<EngineResult<Bytes>()> make;
    const char* bytes;
  };
  const Case cases[] = {
      {"DbUserKey", [] { return DbUserKey("n", "d", "u").encode(); }, "2F 2A 6E 00 2A 64 00 21 75 73 75 00"},
      {"DbAccessKey", [] { return DbAccessKey("n", "d", "a").encode(); }, "2F 2A 6E 00 2A 64 00 21 61 63 61 00"},
      {"function key", [] { return FunctionKey("n", "d", "f").encode(); }, "2F 2A 6E 00 2A 64 00 21 66 6E 66 00"},
      {"Ts", [] { return Ts("n", "d", 0x0102030405060708).encode(); },
       "2F 2A 6E 00 2A 64 00 21 74 73 01 02 03 04 05 06 07 08"},
      {"versionstamp key", [] { return VersionstampKey{"n", "d"}.encode(); }, "2F 2A 6E 00 2A 64 00 21 76 73"},
      {"two-byte key", [] { return EngineResult<Bytes>(VersionKey::encode()); }, "21 76"},
  };
  for (const auto& c : cases) {
    auto got = c.make();
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(to_hex(*got), to_hex(hex(c.bytes))) << c.what;
  }
}

TEST(KeyEntryPoints, TsDecodesOrFailsAsDecodeWithoutAPartialKey) {
  const Bytes key = Ts("ns", "db", 42).encode().value();
  auto back = Ts::decode(key);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ns, "ns");
  EXPECT_EQ(back->db, "db");
  EXPECT_EQ(back->ts, 42u);
  // Covers every length from the empty key to one byte short, so the cuts fall in markers, in both
  // names and in the number.
  for (size_t n = 0; n < key.size(); ++n) {
    const Bytes part(key.begin(), key.begin() + n);
    auto cut = Ts::decode(part);
    ASSERT_FALSE(cut) << "cut at " << n;
    // The detail after the prefix depends on where the cut falls, so just the error code and the
    // common beginning are checked.
    EXPECT_TRUE(cut.error().is(ErrorCode::Decode)) << "cut at " << n;
    EXPECT_TRUE(cut.error().message().starts_with("Key decoding error: ")) << cut.error().message();
  }
}

}  // namespace
}  // namespace qlr::engine::key
