// The storage version record: what a fresh, a populated and a damaged store
// report, on both backends.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/kvs/storage_version.h"
#include "engine/kvs/transaction.h"
#include "error_code.h"
#include "harness.h"
#include "platform/trace.h"

namespace qlr::engine::kvs::test {
namespace {

namespace trace = platform::trace;

// Reads and writes the version record through get_storage_version and check_storage_version, run
// on each backend in turn. A test seeds the store through store() or leaves it empty, passes an
// opener to one of the two functions, then reads the raw record back in a separate transaction, so
// it sees what was committed and not just what was returned. In these cases get returns any
// well-formed version, while check accepts 2 and refuses the others.
const Key kVersionKey = "!v"_k;

class StorageVersionSuite : public ::testing::TestWithParam<Store> {
 protected:
  Harness h{GetParam()};

  // The returned callable begins a new transaction at each call and holds this, so it must not
  // outlive the fixture. With write false, any attempt to write the record fails, which lets a
  // test prove that none was needed.
  ReadWriteTransactionOpener opener(bool write = true) {
    return [this, write]() -> EngineResult<std::shared_ptr<KvTransaction>> {
      return std::make_shared<KvTransaction>(true, write, h.begin(write));
    };
  }
  // The ASSERT macros return from this helper alone: a failed write is reported, but the calling
  // test runs on.
  void store(const Key& k, const Val& v) {
    auto tx = std::make_shared<KvTransaction>(true, true, h.begin(true));
    ASSERT_TRUE(tx->set(k, v));
    ASSERT_TRUE(tx->commit());
  }
  // An absent record comes back as nullopt, a present but empty one as an empty value. The check
  // on cancel is an EXPECT because ASSERT does not compile in a function that returns a value.
  std::optional<Val> stored_version() {
    auto tx = std::make_shared<KvTransaction>(true, false, h.begin(false));
    auto v = tx->get(kVersionKey).value();
    EXPECT_TRUE(tx->cancel());
    return v;
  }
};

TEST_P(StorageVersionSuite, EmptyStoreRecordsTheLatestVersionOnce) {
  EXPECT_EQ(get_storage_version(opener()).value(), StorageVersion(2));
  EXPECT_EQ(stored_version(), Val({0x00, 0x02}));
  // Found now: a read-only transaction suffices, so nothing is written.
  EXPECT_EQ(check_storage_version(opener(false)).value(), StorageVersion(2));
}

TEST_P(StorageVersionSuite, DataWithoutARecordIsVersionOne) {
  // '/' (0x2f) sorts after '!' (0x21), so this key lies behind the record's place and marks the
  // store as populated.
  store("/!nstest"_k, "x"_k);
  EXPECT_EQ(code_of(check_storage_version(opener())), ErrorCode::OutdatedStorageVersion);
  EXPECT_EQ(stored_version(), Val({0x00, 0x01}));  // committed despite the refusal
  EXPECT_EQ(get_storage_version(opener(false)).value(), StorageVersion(1));
}

TEST_P(StorageVersionSuite, OnlyKeysAfterTheRecordCountAsData) {
  struct Case {
    Key key;
    uint16_t version;
  };
  // "!a" sorts before "!v" and "\xff\x01" lies beyond the range looked at, so both stores pass for
  // empty and get version 2. "!v\0" is the very next key after "!v", the tightest case that must
  // count as data.
  for (const Case& c : std::vector<Case>{{"!a"_k, 2}, {"\xff\x01"_k, 2}, {"!v\0"_k, 1}, {"/"_k, 1}}) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    {
      auto tx = std::make_shared<KvTransaction>(true, true, h.begin(true));
      // Clears the previous case's key and also the version record it left. Otherwise the next
      // call would read that record and never look for data.
      ASSERT_TRUE(tx->delr({"\x00"_k, "\xff\xff\xff"_k}));
      ASSERT_TRUE(tx->set(c.key, "x"_k));
      ASSERT_TRUE(tx->commit());
    }
    auto version = get_storage_version(opener());
    EXPECT_EQ(version.value(), StorageVersion(c.version));
  }
}

TEST_P(StorageVersionSuite, StoredValues) {
  struct Case {
    Val stored;
    std::optional<uint16_t> version;  // absent: InvalidStorageVersion
  };
  // The value is two bytes, high byte first: {0x01, 0x00} is 256, not 1. Any other length is
  // invalid, and an empty value is not taken for a missing record.
  for (const Case& c : std::vector<Case>{{{0x00, 0x01}, 1}, {{0x00, 0x03}, 3}, {{0x01, 0x00}, 256},
                                         {{}, std::nullopt}, {{0x02}, std::nullopt}, {{0, 0, 2}, std::nullopt}}) {
    SCOPED_TRACE(::testing::PrintToString(c.stored));
    store(kVersionKey, c.stored);
    auto got = get_storage_version(opener());
    if (c.version) {
      EXPECT_EQ(got.value(), StorageVersion(*c.version));
      // Versions 3 and 256 are above the latest, yet get the same code as the older 1.
      EXPECT_EQ(code_of(check_storage_version(opener())), ErrorCode::OutdatedStorageVersion);
    } else {
      EXPECT_EQ(code_of(got), ErrorCode::InvalidStorageVersion);
      EXPECT_EQ(got.error().message(), "There was an invalid storage version stored in the database");
      EXPECT_EQ(code_of(check_storage_version(opener())), ErrorCode::InvalidStorageVersion);
    }
    // Neither call repairs or overwrites what it found, even when it was invalid.
    EXPECT_EQ(stored_version(), c.stored);
  }
}

// The writer callback is a plain function and cannot capture, so it reaches the test's vector
// through this pointer. It must be set before the writer is installed.
std::vector<std::string>* g_lines = nullptr;
void collect(void*, std::string_view line) { g_lines->emplace_back(line); }

TEST_P(StorageVersionSuite, FailuresAreLoggedByEachOperation) {
  store(kVersionKey, {0x07});
  std::vector<std::string> lines;
  g_lines = &lines;
  trace::set_filter(trace::Filter::parse("veldrindb::core::kvs::ds=error").value());
  trace::set_writer(&collect, nullptr);
  (void)check_storage_version(opener());
  // Filter, writer and pointer are put back before the first ASSERT, which could leave the test
  // early with the writer still aimed at a dead local vector.
  trace::set_filter(trace::Filter());
  trace::reset_writer();
  g_lines = nullptr;
  // One failing check gives two lines, both with the same error text.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_NE(l.find("ERROR veldrindb::core::kvs::ds"), std::string::npos) << l;
    EXPECT_NE(l.find("error=\"There was an invalid storage version stored in the database\""), std::string::npos)
        << l;
  }
}

TEST_P(StorageVersionSuite, FailedStepsAreReturnedAndNothingIsRecorded) {
  // The opener itself fails here, and its error code must come through unchanged.
  auto r = get_storage_version([]() -> EngineResult<std::shared_ptr<KvTransaction>> {
    return fail(EngineError::make(ErrorCode::Tx, "no backend"));
  });
  EXPECT_EQ(code_of(r), ErrorCode::Tx);
  // The record is missing and the transaction cannot write it.
  EXPECT_EQ(code_of(check_storage_version(opener(false))), ErrorCode::TxReadonly);
  EXPECT_EQ(stored_version(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageVersionSuite, ::testing::Values(Store::Rocksdb, Store::Veldrinkv),
                         [](const auto& info) { return store_name(info.param); });

}  // namespace
}  // namespace qlr::engine::kvs::test
