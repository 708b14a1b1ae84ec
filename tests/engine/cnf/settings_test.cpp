/*
 * Checks the text parsers behind the settings, the defaults derived from memory size, and the
 * settings themselves when the environment holds good and bad text. The parser tests call their
 * functions directly, and the path list test also needs a real directory. The last test sets its
 * variables before it calls any accessor, because a setting keeps the value of its first read.
 * Text that a setting cannot parse is not reported there but gives the default.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "engine/cnf/rocksdb_settings.h"
#include "engine/cnf/setting_parse.h"
#include "engine/cnf/settings.h"
#include "platform/env.h"

namespace qlr::engine::cnf {
namespace {

constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;

TEST(SettingParse, Integers) {
  // One leading plus is accepted, but the whole text must be a plain decimal number: a trailing
  // space, an exponent or an underscore gives nullopt, not a partial value.
  EXPECT_EQ(parse_u32("+50"), 50u);
  EXPECT_EQ(parse_u32("50 "), std::nullopt);
  EXPECT_EQ(parse_u32("5e1"), std::nullopt);
  EXPECT_EQ(parse_u32("-50"), std::nullopt);
  EXPECT_EQ(parse_u32(""), std::nullopt);
  EXPECT_EQ(parse_u32("+"), std::nullopt);
  EXPECT_EQ(parse_u32("1_000"), std::nullopt);
  // This is 2^32, one more than a uint32_t can hold. Out of range text is refused and neither
  // wrapped nor clamped.
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_u64("000123"), 123u);
  EXPECT_EQ(parse_i32("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_i32("-2147483649"), std::nullopt);
  EXPECT_EQ(parse_i32("-"), std::nullopt);
  EXPECT_EQ(parse_f64("0.25"), 0.25);
  EXPECT_EQ(parse_f64("+1e-3"), 0.001);
  // Infinity is refused, although the C library's strtod would accept this spelling.
  EXPECT_EQ(parse_f64("inf"), std::nullopt);
  EXPECT_EQ(parse_f64("0.5x"), std::nullopt);
}

TEST(SettingParse, ByteSizes) {
  // Suffixes count in powers of 1024 however they are spelled, so 64kb is 65536. 17179869184 is
  // 2^34, and times 2^30 it makes 2^64, one past the uint64_t range: the product still exists and
  // only the final conversion fails. The row of nines is too large even for the multiplication,
  // hence its different error.
  struct Case {
    const char* text;
    // An empty want marks a row that must fail, and error then holds the exact message.
    std::optional<uint64_t> want;
    const char* error;
  } cases[] = {
      {"512 MiB", 512 * kMiB, nullptr},
      {"64kb", 65536, nullptr},
      {"12345", 12345, nullptr},
      {" 2 G ", 2 * kGiB, nullptr},
      {"7b", 7, nullptr},
      {"1.5GB", std::nullopt, "Unknown suffix"},
      {"mb", std::nullopt, "Invalid number"},
      {"-1", std::nullopt, "Invalid number"},
      {"5 tb", std::nullopt, "Unknown suffix"},
      {"17179869184 gb", std::nullopt, "Failed to convert to target type"},
      {"999999999999999999999999999999999999 gib", std::nullopt, "Overflow during multiplication"},
  };
  for (const auto& c : cases) {
    auto r = parse_byte_size(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(SettingParse, FlagsAndMemoryTiers) {
  // The two flag parsers lean opposite ways: strict_flag takes only the exact "true" as true,
  // while parsed_flag takes only the exact "false" as false and leaves other text true.
  EXPECT_TRUE(strict_flag("true"));
  for (const char* t : {"TRUE", "1", " true", "yes", ""}) EXPECT_FALSE(strict_flag(t)) << t;
  EXPECT_FALSE(parsed_flag("false"));
  for (const char* t : {"FALSE", "0", "", "no"}) EXPECT_TRUE(parsed_flag(t)) << t;
  // The four results fit half of the memory less 1 GiB, with a floor of 16 MiB: 8 GiB gives 4 - 1
  // = 3 GiB, and 1 GiB falls to the floor.
  EXPECT_EQ(memory_share_default(8 * kGiB), 3 * kGiB);
  EXPECT_EQ(memory_share_default(1 * kGiB), 16 * kMiB);
  EXPECT_EQ(memory_share_default(16 * kGiB), 7 * kGiB);
  EXPECT_EQ(memory_share_default(3 * kGiB), 512 * kMiB);
  EXPECT_EQ(write_buffer_size_for(16 * kGiB), 128 * kMiB);
  EXPECT_EQ(max_write_buffer_number_for(16 * kGiB), 8);
  EXPECT_EQ(compaction_readahead_size_for(16 * kGiB), 16 * kMiB);
  EXPECT_EQ(write_buffer_size_for(3 * kGiB), 64 * kMiB);
  EXPECT_EQ(max_write_buffer_number_for(3 * kGiB), 2);
  EXPECT_EQ(compaction_readahead_size_for(3 * kGiB), 4 * kMiB);
}

TEST(SettingParse, PathListKeepsResolvableDirectories) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a string literal.
  char tmpl[] = "/tmp/qlr-cnf-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // Of the three entries, the first is trimmed and resolved to the directory itself, while the
  // empty one and the missing one are dropped without an error.
  auto paths = parse_path_list("  " + dir + "/. ;;" + dir + "/does-not-exist");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], std::filesystem::canonical(dir).string());
  EXPECT_TRUE(parse_path_list("").empty());
  std::filesystem::remove_all(dir);
}

TEST(RocksdbTexts, AcceptedSpellings) {
  // The SST and blob parsers accept different spellings: "LZ4" is valid for the first and "zstd"
  // for the second, and each refuses the other's.
  EXPECT_EQ(parse_sst_compression("zstd").error(), "Invalid SST compression type: zstd");
  EXPECT_EQ(*parse_sst_compression("LZ4"), Compression::Lz4);
  EXPECT_EQ(*parse_blob_compression("zstd"), Compression::Zstd);
  EXPECT_EQ(parse_blob_compression("LZ4").error(), "Invalid compression type: LZ4");
  EXPECT_TRUE(is_universal_compaction("Universal"));
  EXPECT_FALSE(is_universal_compaction("fifo"));
  EXPECT_EQ(*parse_storage_log_level("WARN"), StorageLogLevel::Warn);
  EXPECT_EQ(parse_storage_log_level("warning").error(), "Invalid storage engine log level specified: warning");
}

// Each test runs in its own process under CTest, so the first read of a
// setting happens here, after the variables are set.
TEST(Settings, ReadOnceWithDefaultsOnBadText) {
  ASSERT_TRUE(platform::env_set("VELDRIN_MAX_COMPUTATION_DEPTH", "+50"));
  // This is 2^64, one too large for 64 bits, so the setting gives its default of 1000 below.
  ASSERT_TRUE(platform::env_set("VELDRIN_DATASTORE_CACHE_SIZE", "18446744073709551616"));
  ASSERT_TRUE(platform::env_set("VELDRIN_SYNC_DATA", "TRUE"));
  ASSERT_TRUE(platform::env_set("VELDRIN_SKIP_IMPORT_SUCCESS_RESULTS", "false"));
  ASSERT_TRUE(platform::env_set("VELDRIN_VELDRINKV_MAX_SEGMENT_SIZE", "1mb"));
  ASSERT_TRUE(platform::env_set("VELDRIN_VELDRINKV_MAX_VALUE_CACHE_SIZE", "512 MiB"));
  ASSERT_TRUE(platform::env_set("VELDRIN_GENERATION_ALLOCATION_LIMIT", "10"));
  ASSERT_TRUE(platform::env_set("VELDRIN_ROCKSDB_BLOCK_SIZE", "16kb"));
  ASSERT_TRUE(platform::env_set("VELDRIN_ROCKSDB_MIN_BLOB_SIZE", "16kb"));
  ASSERT_TRUE(platform::env_set("VELDRIN_ROCKSDB_ENABLE_BLOB_FILES", "FALSE"));
  EXPECT_EQ(max_computation_depth(), 50u);
  EXPECT_EQ(datastore_cache_size(), 1000u);
  EXPECT_FALSE(veldrinkv_sync_data());
  EXPECT_TRUE(skip_import_success_results());
  // This setting does not take a size suffix, so "1mb" gives the default of 512 MiB. The value
  // cache setting on the next line does take one.
  EXPECT_EQ(veldrinkv_max_segment_size(), 536870912u);
  EXPECT_EQ(veldrinkv_max_value_cache_size(), 536870912u);
  // The text "10" reads back as 1024, which is 2 to the power of 10, and not as a count of ten.
  EXPECT_EQ(generation_allocation_limit(), 1024u);
  // The same text "16kb" is refused for the block size, which gives its 64 KiB default, but is
  // accepted as 16384 for the minimum blob size.
  EXPECT_EQ(rocksdb_block_size(), 65536u);
  EXPECT_EQ(rocksdb_min_blob_size(), 16384u);
  EXPECT_TRUE(rocksdb_enable_blob_files());
  EXPECT_EQ(idiom_recursion_limit(), 256u);
  EXPECT_TRUE(file_allowlist().empty());
  // A later change of the environment has no effect.
  ASSERT_TRUE(platform::env_set("VELDRIN_MAX_COMPUTATION_DEPTH", "7"));
  EXPECT_EQ(max_computation_depth(), 50u);
}

}  // namespace
}  // namespace qlr::engine::cnf
