// Opening stores built byte by byte: replay, the manifest, repair of damage,
// set-aside segments and interrupted compactions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kv/console.h"
#include "kv/manifest.h"
#include "kv/store.h"
#include "kv_test_util.h"

namespace qlr::kv {
namespace {

using kvtest::RawRecord;
using kvtest::raw_record;
using kvtest::segment_header;

// A storage error and a missing key both come back as nullopt, but the error also fails the test
// here. A caller that expects nullopt therefore can't pass by accident on a failed read. The new
// transaction per call lets it see whatever was committed just before.
std::optional<std::string> read_key(Store& store, std::string_view key) {
  auto txn = store.begin(TransactionMode::ReadOnly);
  EXPECT_TRUE(txn);
  auto v = txn->get(key);
  EXPECT_TRUE(v) << v.error().display();
  return v ? *v : std::nullopt;
}

// Callers compare the result with lists in key order, so the order of the iterator is part of what
// is tested. Deleted keys don't appear. The range starts at the byte 01, so a test key beginning
// with a zero byte would be missed.
std::vector<std::string> all_keys(Store& store) {
  auto txn = store.begin(TransactionMode::ReadOnly);
  auto it = txn->keys("\x01", "\xff");
  std::vector<std::string> out;
  while (auto k = it->next()) out.push_back(*k);
  return out;
}

// The segment id is padded to 20 digits, the width of the largest 64-bit number, so that names
// sort in id order. This is segment 0.
std::string manifest_path(const std::string& dir) { return dir + "/manifest/00000000000000000000.manifest"; }

// Takes one directory through four opens: empty, the same options with a trailing slash on the
// path, and then a changed option, reading the manifest in between. The first store closes before
// the files are read.
TEST(StoreOpenTest, EmptyDirectoryAndManifestFrames) {
  kvtest::TempDir tmp;
  Options opts = kvtest::options_for(tmp.path());
  {
    auto store = Store::open(opts);
    ASSERT_TRUE(store) << store.error().display();
    // The counter holds the next transaction id. With nothing replayed the highest id is 0, so the
    // first commit gets 1.
    EXPECT_EQ(store->core()->oracle.counter.load(), 1u);
    ASSERT_TRUE(store->close());
    // Closing a store that is already closed must succeed too.
    ASSERT_TRUE(store->close());
  }
  // Opening and closing without a commit leaves a bare header in the log, with no record after it.
  EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 0)), segment_header(0));
  const std::string first = kvtest::read_file(manifest_path(tmp.path()));
  // The first 174 bytes are the segment header; the rest is one frame holding the options. The
  // directory path is stored inside it, so the expected size has to be worked out from the length
  // of this run's temporary path.
  EXPECT_EQ(first.size(), 174u + 4 + 4 + 21 + tmp.path().size() + 1);
  auto changes = load_manifest(tmp.path());
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_TRUE((*changes)[0].options.same_as(opts));

  Options trailing = opts;
  // A path that differs by a trailing slash counts as the same options. The manifest must stay
  // byte for byte as it was, or reopening a store this way would add a frame each time.
  trailing.dir += "/";
  ASSERT_TRUE(Store::open(trailing));
  EXPECT_EQ(kvtest::read_file(manifest_path(tmp.path())), first);

  Options changed = opts;
  // A real change is appended as a second frame and the newest one holds. The count of 2 below
  // also shows that the trailing slash open added nothing.
  changed.max_value_threshold = 10;
  auto reopened = Store::open(changed);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->options().max_value_threshold, 10u);
  EXPECT_EQ(load_manifest(tmp.path())->size(), 2u);
}

// Once a store is open the allocator keeps freed pages for a second, so
// that commits reuse the pages the commit before them freed.
TEST(StoreOpenTest, OpenStoreHoldsFreedPages) {
  if (std::getenv("MIMALLOC_DECOMMIT_DELAY")) GTEST_SKIP() << "the environment sets the hold";
  kvtest::TempDir tmp;
  auto store = Store::open(kvtest::options_for(tmp.path()));
  ASSERT_TRUE(store.has_value());
  // Three outcomes: empty when the allocator has no such setting, otherwise whether the hold is
  // on. It is asked after the open because the open is what turns it on.
  const std::optional<bool> held = holds_freed_pages();
  if (!held) GTEST_SKIP() << "the build's allocator has no such setting";
  EXPECT_TRUE(*held);
}

// A store opened without the option leaves the allocator's default, and a
// later open with it sets the hold. Each process sets the hold once, so
// this runs in a fresh process of its own.
TEST(StoreOpenTest, OpenWithoutTheHoldLeavesTheAllocatorsDefault) {
  if (std::getenv("MIMALLOC_DECOMMIT_DELAY")) GTEST_SKIP() << "the environment sets the hold";
  // This also makes the dereferences inside the child process valid, as the child runs the same
  // build.
  if (!holds_freed_pages()) GTEST_SKIP() << "the build's allocator has no such setting";
  // The threadsafe style starts the test binary again for the child instead of just forking. A
  // forked child would inherit a hold already set by an earlier test in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, so the four conditions are folded into one: 0 if both
  // opens worked, the hold was off after the first and on after the second. The first reading must
  // be stored before the second open changes the setting.
  EXPECT_EXIT(
      {
        kvtest::TempDir tmp;
        Options o = kvtest::options_for(tmp.path());
        o.hold_freed_pages = false;
        const bool opened = Store::open(o).has_value();
        const bool held_without = *holds_freed_pages();
        o.hold_freed_pages = true;
        const bool reopened = Store::open(o).has_value();
        std::_Exit(opened && reopened && !held_without && *holds_freed_pages() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StoreOpenTest, OptionErrorsAndMemoryStores) {
  kvtest::TempDir tmp;
  Options opts = kvtest::options_for(tmp / "db");
  // This is 2^31. Only this limit is raised, so it no longer fits the compaction size in the same
  // options, and the open is refused.
  opts.max_segment_size = 2147483648;
  auto bad = Store::open(opts);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Segment size is too small for compaction, must be >= max_segment_size");
  // The options are checked after the manifest is written, so a refused open still leaves a
  // directory with a manifest behind.
  EXPECT_TRUE(std::filesystem::exists(manifest_path(tmp / "db")));

  Options mem = kvtest::options_for(tmp / "mem");
  // A store that isn't persistent must not create its directory, yet transactions work as usual.
  // The directory is checked right after the open, and the commit below is read back from memory.
  mem.persistent = false;
  auto store = Store::open(mem);
  ASSERT_TRUE(store);
  EXPECT_FALSE(std::filesystem::exists(tmp / "mem"));
  auto txn = store->begin(TransactionMode::ReadWrite);
  ASSERT_TRUE(txn->set("k", "v"));
  ASSERT_TRUE(txn->commit());
  EXPECT_EQ(read_key(*store, "k"), "v");
}

TEST(StoreOpenTest, ReplaysHandBuiltLog) {
  kvtest::TempDir tmp;
  // The two lengths sit on either side of the inline limit: 64 bytes are kept in the index, 65 are
  // left in the log.
  const std::string v64(64, 'a'), v65(65, 'b');
  // The fields are transaction id, timestamp, key, value and an optional attribute kind, where 0
  // marks a deletion. The value 00 02 is given with its length, because a plain literal would end
  // at the zero byte.
  std::string seg0 = segment_header(0) + raw_record({1, 1, "!v", std::string("\x00\x02", 2)}) +
                     raw_record({2, 2, "abc", "xyz"}) + raw_record({3, 3, "inline", v64}) +
                     raw_record({4, 4, "logged", v65}) + raw_record({5, 5, "k", "one"}) +
                     raw_record({6, 6, "k", "two"}) + raw_record({7, 7, "gone", "x"}) +
                     raw_record({8, 8, "gone", "", 0}) + raw_record({9, 9, "wiped", "x"});
  // The key wiped is written in segment 0 and cleared in segment 1, so its absence below shows
  // that replay carries on across segments in id order.
  std::string seg1 = segment_header(1) + raw_record({10, 10, "late", "L"}) + raw_record({11, 11, "wiped", "", 1});
  kvtest::write_file(kvtest::clog_path(tmp.path(), 0), seg0);
  kvtest::write_file(kvtest::clog_path(tmp.path(), 1), seg1);

  auto store = Store::open(kvtest::options_for(tmp.path()));
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_FALSE(store->repair_report());
  // One above the highest transaction id, although that transaction only
  // cleared a key: the next commit must not reuse id 11.
  EXPECT_EQ(store->core()->oracle.counter.load(), 12u);
  EXPECT_EQ(read_key(*store, "!v"), std::string("\x00\x02", 2));
  EXPECT_EQ(read_key(*store, "abc"), "xyz");
  EXPECT_EQ(read_key(*store, "k"), "two");
  EXPECT_EQ(read_key(*store, "gone"), std::nullopt);
  EXPECT_EQ(read_key(*store, "wiped"), std::nullopt);
  EXPECT_EQ(read_key(*store, "late"), "L");

  // 64 bytes stay inline; 65 are read from the log once, then from the cache.
  auto snap = IndexSnapshot::take(*store->core());
  EXPECT_TRUE(snap->get("inline")->value.has_inline);
  const Version* logged = snap->get("logged");
  EXPECT_FALSE(logged->value.has_inline);
  EXPECT_EQ(logged->value.length, 65u);
  // This has to come before the first read of logged. The reads above were of short inline values,
  // which don't enter the cache, and neither replay nor the snapshot lookup loads a logged value.
  EXPECT_EQ(store->core()->value_cache.size(), 0u);
  EXPECT_EQ(read_key(*store, "logged"), v65);
  EXPECT_EQ(store->core()->value_cache.size(), 1u);
  EXPECT_EQ(read_key(*store, "logged"), v65);
  // Value offsets count from the end of the segment's header and start again in each segment. This
  // is the first record of segment 1: 32 bytes of fixed fields plus the 4 bytes of the key late
  // put the value at 36.
  EXPECT_EQ(snap->get("late")->value.offset, 32u + 4);

  auto txn = store->begin(TransactionMode::ReadWrite);
  ASSERT_TRUE(txn->set("next", "n"));
  ASSERT_TRUE(txn->commit());
  // The commit takes the id the counter held after replay, 12, and not the number of records or
  // keys.
  EXPECT_EQ(txn->committed_stamp()->first, 12u);
}

TEST(StoreOpenTest, KeptVersionsReadByTimestamp) {
  kvtest::TempDir tmp;
  kvtest::write_file(kvtest::clog_path(tmp.path(), 0),
                     segment_header(0) + raw_record({1, 100, "k", "old"}) + raw_record({2, 200, "k", "new"}) +
                         raw_record({3, 300, "k", "", 0}) + raw_record({4, 400, "m", "next"}));
  Options opts = kvtest::options_for(tmp.path());
  // The older versions of k have to be kept for the timestamp reads below to find them.
  opts.keep_versions = true;
  auto store = Store::open(opts);
  ASSERT_TRUE(store);
  auto txn = store->begin(TransactionMode::ReadOnly);
  EXPECT_EQ(txn->get("k").value(), std::nullopt);
  // A read at a timestamp gives the newest version not later than it: 150 falls between 100 and
  // 200 and gives old, 250 gives new, and 50 is before the first version. The plain read above
  // sees the deletion at 300.
  EXPECT_EQ(txn->get_at_ts("k", 150).value(), "old");
  EXPECT_EQ(txn->get_at_ts("k", 250).value(), "new");
  EXPECT_EQ(txn->get_at_ts("k", 50).value(), std::nullopt);
  // The limit counts keys: all three versions of k, nothing of m.
  auto versions = txn->scan_all_versions("a", "z", 1);
  // The flag is needed to tell the deletion, whose value is empty, from a stored empty string.
  // Versions come oldest first.
  std::vector<std::pair<std::string, bool>> seen;
  while (auto item = versions->next()) seen.emplace_back(item->value().value, item->value().deleted);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"old", false}, {"new", false}, {"", true}}));
}

// Cuts the log at each byte from the end of the first record to one short of the full length. Each
// cut must leave exactly the records that lie whole before it, and the repaired log must take a
// commit that survives another open.
TEST(StoreOpenTest, TornTailAtEveryOffsetRecoversAPrefixAndAcceptsNewCommits) {
  kvtest::NoSyncs no_syncs;
  const std::vector<RawRecord> recs = {{1, 1, "a", "1"}, {2, 2, "b", std::string(66, 'x')}, {3, 3, "c", "3"}};
  std::string full = segment_header(0);
  std::vector<size_t> ends;
  for (const auto& r : recs) {
    full += raw_record(r);
    ends.push_back(full.size());
  }
  // Starting at the end of the first record keeps whole at 1 or more, so ends[whole - 1] below is
  // a valid index.
  for (size_t cut = ends[0]; cut < full.size(); ++cut) {
    kvtest::TempDir tmp;
    kvtest::write_file(kvtest::clog_path(tmp.path(), 0), full.substr(0, cut));
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    {
      testing::internal::CaptureStderr();
      auto store = Store::open(kvtest::options_for(tmp.path()));
      // The capture ends before the assertion. A failed ASSERT returns from the test, and a
      // capture left running would break the next test that starts one.
      testing::internal::GetCapturedStderr();
      ASSERT_TRUE(store) << cut << ": " << store.error().display();
      std::vector<std::string> expected;
      for (size_t i = 0; i < whole; ++i) expected.push_back(recs[i].key);
      EXPECT_EQ(all_keys(*store), expected) << cut;
      // A cut exactly on a record boundary can't be told from a clean end, so no report is
      // expected there. A cut 5 bytes past ends[1] gives whole = 2, a report, and 5 bytes removed.
      const bool torn = cut != ends[whole - 1];
      ASSERT_EQ(store->repair_report().has_value(), torn) << cut;
      if (torn) {
        EXPECT_TRUE(store->repair_report()->cut_off_at_end) << cut;
        EXPECT_EQ(store->repair_report()->records_kept, whole);
        EXPECT_EQ(store->repair_report()->bytes_removed, cut - ends[whole - 1]);
      }
      // The new record has to land right after the kept prefix. Were torn bytes left in front of
      // it, the second open would stop at them and lose z.
      auto txn = store->begin(TransactionMode::ReadWrite);
      ASSERT_TRUE(txn->set("z", "after"));
      ASSERT_TRUE(txn->commit());
    }
    // The first store went out of scope above, so this open reads what is on disk. No report means
    // the repair was lasting, and the count is the kept records plus z.
    auto again = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->repair_report()) << cut;
    EXPECT_EQ(read_key(*again, "z"), "after") << cut;
    EXPECT_EQ(all_keys(*again).size(), whole + 1) << cut;
  }
}

// A commit's records share its id and the log holds no commit length, so a
// cut inside a multi-record commit is told apart from a clean end only when
// it falls inside a record whose id survived.
TEST(StoreOpenTest, CutInsideAMultiRecordCommitDropsItsHead) {
  kvtest::NoSyncs no_syncs;
  const std::string first = raw_record({1, 1, "a", "1"}) + raw_record({1, 1, "b", "1"});
  const std::vector<RawRecord> second = {{2, 2, "c", "2"}, {2, 2, "d", std::string(70, 'x')}, {2, 2, "e", "2"}};
  std::string full = segment_header(0) + first;
  const size_t first_end = full.size();
  // Where each record of the second commit starts, used below to find which record a cut falls in
  // and how far into it.
  std::vector<size_t> starts;
  for (const auto& r : second) {
    starts.push_back(full.size());
    full += raw_record(r);
  }
  // Starts one byte after the first commit, since a cut right at its end is simply a log with one
  // commit. A cut on a boundary therefore has r of at least 1.
  for (size_t cut = first_end + 1; cut < full.size(); ++cut) {
    kvtest::TempDir tmp;
    kvtest::write_file(kvtest::clog_path(tmp.path(), 0), full.substr(0, cut));
    size_t r = 0;  // the record of the second commit the cut falls in (or after)
    while (r + 1 < starts.size() && starts[r + 1] <= cut) ++r;
    // How much of the cut record is left. A record begins with a 4-byte checksum and its
    // transaction id ends at byte 14, so with fewer than 14 bytes the id can't be known.
    const size_t into = cut - starts[r];
    testing::internal::CaptureStderr();
    auto store = Store::open(kvtest::options_for(tmp.path()));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << cut;
    std::vector<std::string> expected = {"a", "b"};
    const auto& rep = store->repair_report();
    if (into == 0) {
      // On a record boundary the log looks whole: the head of the commit stays.
      EXPECT_FALSE(rep) << cut;
      for (size_t i = 0; i < r; ++i) expected.push_back(second[i].key);
    } else if (into < 14) {
      // The id was not reached: the records before it are kept, and flagged.
      ASSERT_TRUE(rep) << cut;
      // With the id lost, nothing shows whether the cut record belonged to the commit before it.
      // Dropping that commit could throw away whole data, so it is kept and the doubt reported.
      // Cut 5 bytes into d, the log keeps a, b and c.
      EXPECT_TRUE(rep->last_commit_may_be_partial) << cut;
      EXPECT_EQ(rep->partial_commit_records, 0u) << cut;
      for (size_t i = 0; i < r; ++i) expected.push_back(second[i].key);
    } else {
      // The id was read and matches the whole records just before it, so their commit is known to
      // be incomplete and they go as well. Cut 20 bytes into e, r is 2: c and d are dropped,
      // leaving the two records of the first commit.
      ASSERT_TRUE(rep) << cut;
      EXPECT_FALSE(rep->last_commit_may_be_partial) << cut;
      EXPECT_EQ(rep->partial_commit_records, r) << cut;
      EXPECT_EQ(rep->records_kept, 2u) << cut;
      // With r at 0 the cut is in the commit's first record. No whole record was dropped, so there
      // is no id to check.
      if (r > 0) EXPECT_EQ(rep->partial_commit_id, 2u) << cut;
    }
    EXPECT_EQ(all_keys(*store), expected) << cut;
    // When the head of the commit is dropped the file must end exactly after the first commit. In
    // the flagged case the head stays in the file, so the comparison doesn't apply.
    if (rep && !rep->last_commit_may_be_partial)
      EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 0)), segment_header(0) + first) << cut;
  }

  // A checksum failure is no proof of a cut: an id damaged into the previous
  // commit's id must not take that commit along.
  kvtest::TempDir tmp;
  std::string flipped = full;
  // Byte 13 of the record is the lowest byte of its id, stored high byte first: 02 xor 03 gives
  // 01. The length stays the same and the stored checksum no longer fits.
  flipped[starts[0] + 13] ^= 0x03;  // id 2 -> 1
  kvtest::write_file(kvtest::clog_path(tmp.path(), 0), flipped);
  testing::internal::CaptureStderr();
  auto store = Store::open(kvtest::options_for(tmp.path()));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  // The damaged record c now claims the id of a and b. They stay, while d and e are lost because
  // replay stops at the damage.
  EXPECT_EQ(all_keys(*store), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(store->repair_report());
  EXPECT_EQ(store->repair_report()->partial_commit_records, 0u);
  EXPECT_TRUE(store->repair_report()->last_commit_may_be_partial);
}

TEST(StoreOpenTest, ChecksumDamageMidSegmentIsReportedExactly) {
  kvtest::TempDir tmp;
  std::string r1 = raw_record({1, 1, "a", "1"}), r2 = raw_record({2, 2, "b", "2"}), r3 = raw_record({3, 3, "c", "3"});
  // Changes the last byte, which belongs to the value. The length fields stay right, so the damage
  // shows up as a checksum mismatch and not as a short read.
  r2[r2.size() - 1] ^= 0x40;
  kvtest::write_file(kvtest::clog_path(tmp.path(), 0), segment_header(0) + r1 + r2 + r3);
  testing::internal::CaptureStderr();
  auto store = Store::open(kvtest::options_for(tmp.path()));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  EXPECT_NE(err.find("Corruption error: CorruptionError { kind: Other, message: \"Corrupted transaction record: CRC "
                     "mismatch: Checksum mismatch: expected="),
            std::string::npos)
      << err;
  // The offset in the message is counted from the end of the segment's header and points 4 bytes
  // into the damaged record, just past its checksum.
  EXPECT_NE(err.find("Repairing corrupted segment with id: 0 and offset: " + std::to_string(r1.size() + 4)),
            std::string::npos);
  const auto& rep = store->repair_report();
  ASSERT_TRUE(rep);
  // Separates damage in the middle from a log that breaks off at its end.
  EXPECT_FALSE(rep->cut_off_at_end);
  EXPECT_EQ(rep->records_kept, 1u);
  EXPECT_EQ(rep->bytes_kept, r1.size());
  // The third record is intact but goes too: a repair keeps what comes before the damage and
  // doesn't look for a place to pick up again after it.
  EXPECT_EQ(rep->bytes_removed, r2.size() + r3.size());
  EXPECT_EQ(all_keys(*store), std::vector<std::string>{"a"});
  EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 0)), segment_header(0) + r1);
}

TEST(StoreOpenTest, DamageInOnlyRecordLeavesAnEmptySegment) {
  kvtest::TempDir tmp;
  std::string r1 = raw_record({1, 1, "a", "1"});
  // Damages the stored checksum itself, with the rest of the record left as it was.
  r1[0] ^= 1;
  kvtest::write_file(kvtest::clog_path(tmp.path(), 0), segment_header(0) + r1);
  // The line about the empty file goes to standard output, while the corruption lines in the other
  // tests go to standard error.
  testing::internal::CaptureStdout();
  auto store = Store::open(kvtest::options_for(tmp.path()));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(store);
  EXPECT_NE(out.find("deleting empty file " + kvtest::clog_path(tmp.path(), 0)), std::string::npos) << out;
  // With no record kept the repaired file is removed, but the store then starts the same segment
  // anew, so a file with a bare header is there once the open returns. The set-aside copy must be
  // gone as well.
  EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 0)), segment_header(0));
  EXPECT_FALSE(std::filesystem::exists(tmp / "clog/00000000000000000000.repair"));
}

TEST(StoreOpenTest, DamageBeforeTheLastSegmentFailsWithoutChanges) {
  kvtest::TempDir tmp;
  std::string r1 = raw_record({1, 1, "a", "1"});
  r1[r1.size() - 1] ^= 1;
  const std::string s0 = segment_header(0) + r1, s1 = segment_header(1) + raw_record({2, 2, "b", "2"});
  kvtest::write_file(kvtest::clog_path(tmp.path(), 0), s0);
  kvtest::write_file(kvtest::clog_path(tmp.path(), 1), s1);
  auto store = Store::open(kvtest::options_for(tmp.path()));
  ASSERT_FALSE(store);
  // Only the last segment may be repaired. The error names that one as expected, 1, and the
  // segment where the damage was found, 0.
  EXPECT_EQ(store.error().display(), "Mismatched segment ID: expected=1, found=0");
  // A refused open must leave both files as they were, so that the data can still be recovered by
  // other means.
  EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 0)), s0);
  EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 1)), s1);
}

TEST(StoreOpenTest, RecordRunningPastItsSegmentsEndIsDamageInThatSegment) {
  // The writer never splits a record across segments, so one that would run
  // on into the next segment is damage where it starts: a segment before
  // the last, which is refused untouched, not a repair of the last segment
  // that drops its whole records.
  const std::string r1 = raw_record({1, 1, "a", "1"}), r2 = raw_record({2, 2, "b", std::string(40, 'x')}),
                    r3 = raw_record({3, 3, "c", "3"}), r4 = raw_record({4, 4, "d", "4"});
  // tail0 follows the whole record r1 in segment 0, and head1 is what segment 1 holds after its
  // header.
  struct Case {
    const char* name;
    std::string tail0, head1;
  };
  // A reader that joined the segments would fill the missing bytes from segment 1. In the last
  // case the two pieces even make up a whole record with a right checksum, so only a check at the
  // segment's end can catch it.
  const Case cases[] = {
      {"torn checksum", r2.substr(0, 3), r3},
      {"checksum whole, rest missing", r2.substr(0, 4), r3 + r4},
      {"value cut short", r2.substr(0, r2.size() - 1), r3},
      {"record split whole over both", r2.substr(0, 30), r2.substr(30) + r3},
  };
  for (const auto& c : cases) {
    kvtest::TempDir tmp;
    const std::string s0 = segment_header(0) + r1 + c.tail0, s1 = segment_header(1) + c.head1;
    kvtest::write_file(kvtest::clog_path(tmp.path(), 0), s0);
    kvtest::write_file(kvtest::clog_path(tmp.path(), 1), s1);
    testing::internal::CaptureStderr();
    auto store = Store::open(kvtest::options_for(tmp.path()));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(store) << c.name;
    EXPECT_EQ(store.error().display(), "Mismatched segment ID: expected=1, found=0") << c.name;
    // The reported place is the same in the four cases: the start of the broken record in segment
    // 0 plus 4, even where just 3 bytes of its checksum are there.
    EXPECT_NE(err.find("Repairing corrupted segment with id: 0 and offset: " + std::to_string(r1.size() + 4)),
              std::string::npos)
        << c.name << ": " << err;
    EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 0)), s0) << c.name;
    EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 1)), s1) << c.name;
  }
}

TEST(StoreOpenTest, RepairCopiesKeptRecordsAsTheyWereRead) {
  // Records no writer of this store makes but whose checks pass: encoded
  // again, they would come out otherwise and fail at the next open.
  const std::string r1 = raw_record({1, 1, "a", "1"});
  // An attribute set holding only an unknown kind: present, and empty.
  std::string unknown_kind = raw_record({2, 2, "b", "2", -1, std::vector<int>{}});
  // Byte 23 is set to 1 to match the single byte put in at 24, the unknown kind 05. The fields
  // after it move up by one.
  unknown_kind[23] = 1;
  unknown_kind.insert(24, 1, '\x05');
  // A Deleted mark whose value byte is 01 (value bytes are not checksummed).
  std::string marked = raw_record({2, 2, "b", "2", 0});
  // In a record with a mark, byte 24 is the kind and byte 25 its value, 00 when written normally.
  marked[25] = 1;
  // Nine bytes of a third record are enough to force a repair. Without them the log would replay
  // as it is and nothing would be copied.
  const std::string torn = raw_record({3, 3, "c", "3"}).substr(0, 9);
  struct Case {
    const char* name;
    std::string record;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"attribute set of an unknown kind", unknown_kind, {"a", "b"}},
      {"mark with value byte 01", marked, {"a"}},
  };
  for (const auto& c : cases) {
    kvtest::TempDir tmp;
    kvtest::write_file(kvtest::clog_path(tmp.path(), 0), segment_header(0) + r1 + c.record + torn);
    testing::internal::CaptureStderr();
    {
      auto store = Store::open(kvtest::options_for(tmp.path()));
      ASSERT_TRUE(store) << c.name << ": " << store.error().display();
      ASSERT_TRUE(store->repair_report()) << c.name;
      // Counts records, not keys: the marked record is kept although b is deleted by it and
      // missing from the keys.
      EXPECT_EQ(store->repair_report()->records_kept, 2u) << c.name;
      EXPECT_EQ(all_keys(*store), c.keys) << c.name;
    }
    // The kept part must match byte for byte, as a decode and encode round trip would lose the
    // unknown kind or turn the value byte 01 back into 00.
    EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 0)), segment_header(0) + r1 + c.record) << c.name;
    auto again = Store::open(kvtest::options_for(tmp.path()));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again) << c.name << ": " << again.error().display();
    EXPECT_FALSE(again->repair_report()) << c.name << ": " << again->repair_report()->damage;
    EXPECT_EQ(all_keys(*again), c.keys) << c.name;
    for (const auto& k : c.keys) EXPECT_EQ(read_key(*again, k), k == "a" ? "1" : "2") << c.name;
  }
}

TEST(StoreOpenTest, ManifestFrameCutShortBeforeTheLastSegmentIsRefused) {
  // A frame lies whole in one segment; cut short at the end of an earlier
  // one, it is damage. Read as a clean end, the next frame appended would be
  // swallowed by it and the store would not open again.
  std::string body = kvtest::unhex("01 01 01 01 05");  // one CompactedSegmentId change
  std::string frame;
  // A frame is a 4-byte length followed by the body. Here the body has 5 bytes, so the frame is 00
  // 00 00 05 and then the body, 9 bytes together.
  kvtest::be(frame, body.size(), 4);
  frame += body;
  const std::string dir1 = "/manifest/00000000000000000001.manifest";
  const std::string s1 = segment_header(1, 20971520);
  // The two cuts fall in different fields: 3 bytes end inside the length, 8 bytes have the whole
  // length but lack the last byte of the body.
  for (const std::string& tail : {frame.substr(0, 3), frame.substr(0, frame.size() - 1)}) {
    kvtest::TempDir tmp;
    const std::string s0 = segment_header(0, 20971520) + frame + tail;
    kvtest::write_file(manifest_path(tmp.path()), s0);
    kvtest::write_file(tmp.path() + dir1, s1);
    // The log is intact, so the refusal can come only from the manifest.
    kvtest::write_file(kvtest::clog_path(tmp.path(), 0), segment_header(0) + raw_record({1, 1, "a", "1"}));
    auto store = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_FALSE(store) << tail.size();
    EXPECT_EQ(store.error().display(), "Log error: EOF");
    EXPECT_EQ(kvtest::read_file(manifest_path(tmp.path())), s0);
    EXPECT_EQ(kvtest::read_file(tmp.path() + dir1), s1);
  }
}

TEST(StoreOpenTest, CrashLeftoversDoNotBrickTheStore) {
  // Zero-length newest segment, and a manifest whose last frame was cut.
  kvtest::TempDir tmp;
  kvtest::write_file(kvtest::clog_path(tmp.path(), 0), segment_header(0) + raw_record({1, 1, "a", "1"}));
  kvtest::write_file(kvtest::clog_path(tmp.path(), 1), "");
  // This open has to cope with the empty segment 1, and it also writes the one-frame manifest that
  // the loop below damages.
  ASSERT_TRUE(Store::open(kvtest::options_for(tmp.path())));
  const std::string manifest = kvtest::read_file(manifest_path(tmp.path()));
  // The first cut keeps 2 bytes of the frame's 4-byte length. The second is the frame's full size
  // less 3, so the length is whole and the body is short.
  for (size_t cut : {size_t(2), manifest.size() - 174 - 3}) {
    kvtest::write_file(manifest_path(tmp.path()), manifest + manifest.substr(174, cut));
    Options other = kvtest::options_for(tmp.path());
    // The changed option makes the open append a frame, which is what tests the place of the torn
    // one.
    other.max_value_threshold = 9;
    auto store = Store::open(other);
    ASSERT_TRUE(store) << cut << ": " << store.error().display();
    EXPECT_EQ(read_key(*store, "a"), "1");
    auto changes = load_manifest(tmp.path());
    ASSERT_TRUE(changes) << changes.error().display();
    // Two changes, the original and the new one. The torn frame must be cut off before the append;
    // left in place, its length would take in the first bytes of the new frame.
    ASSERT_EQ(changes->size(), 2u);
    EXPECT_EQ(changes->back().options.max_value_threshold, 9u);
    // The directory is shared by both rounds, so the undamaged manifest is put back for the next
    // cut.
    kvtest::write_file(manifest_path(tmp.path()), manifest);
  }
}

// A last segment that breaks off inside its header is started over, and the
// open says so: whether it was the log's only segment, and how long it was.
TEST(StoreOpenTest, LastSegmentCutInsideItsHeaderIsReported) {
  struct Case {
    size_t kept;           // bytes of the last segment's header left
    bool after_records;    // a whole segment 0 with one record comes first
  };
  // The header is 174 bytes, so 0 and 173 are the shortest and longest cuts inside it. The cut
  // segment is tried both as the whole log and after an intact one.
  for (const Case c : {Case{0, false}, Case{50, false}, Case{173, false}, Case{0, true}, Case{50, true}}) {
    SCOPED_TRACE(std::to_string(c.kept) + (c.after_records ? " after records" : " alone"));
    kvtest::TempDir tmp;
    const uint64_t last = c.after_records ? 1 : 0;
    if (c.after_records)
      kvtest::write_file(kvtest::clog_path(tmp.path(), 0), segment_header(0) + raw_record({1, 1, "a", "1"}));
    kvtest::write_file(kvtest::clog_path(tmp.path(), last), segment_header(last).substr(0, c.kept));
    auto store = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_TRUE(store) << store.error().display();
    const auto& rep = store->repair_report();
    ASSERT_TRUE(rep);
    EXPECT_TRUE(rep->header_cut);
    EXPECT_EQ(rep->sole_segment, !c.after_records);
    EXPECT_EQ(rep->segment_id, last);
    // What was left of the header is counted as removed, so an empty file reports 0 bytes and yet
    // still gives a report.
    EXPECT_EQ(rep->bytes_removed, c.kept);
    EXPECT_TRUE(rep->cut_off_at_end);
    EXPECT_FALSE(rep->last_commit_may_be_partial);
    EXPECT_EQ(rep->records_kept, 0u);
    if (c.after_records) EXPECT_EQ(read_key(*store, "a"), "1");
    // The segment is started again under its own id and nothing from the segment before it is
    // moved.
    EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), last)), segment_header(last));
    ASSERT_TRUE(store->close());
    // Started over, the segment is whole: the next open has nothing to say.
    auto again = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->repair_report());
  }
}

TEST(StoreOpenTest, SetAsideSegmentIsPutBackAndRepairedAgain) {
  kvtest::TempDir tmp;
  std::string good = raw_record({1, 1, "a", "1"}), torn = raw_record({2, 2, "b", "2"});
  // The set-aside file is the original and the one in the log's place an unfinished copy. The
  // original must win: the copy has no records, so going on with it would lose a. The id also
  // shows that a log may begin at a segment other than 0.
  kvtest::write_file(tmp / "clog/00000000000000000004.repair", segment_header(4) + good + torn.substr(0, 9));
  kvtest::write_file(kvtest::clog_path(tmp.path(), 4), segment_header(4));  // a repair's half-made copy
  auto store = Store::open(kvtest::options_for(tmp.path()));
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_TRUE(store->repair_report());
  EXPECT_EQ(all_keys(*store), std::vector<std::string>{"a"});
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "clog")) names.push_back(e.path().filename());
  // One file left means the set-aside one was moved back and cleaned up after the second repair. A
  // leftover would be put back over newer data at the next open.
  EXPECT_EQ(names, std::vector<std::string>{"00000000000000000004.clog"});
  EXPECT_EQ(kvtest::read_file(kvtest::clog_path(tmp.path(), 4)), segment_header(4) + good);
}

// Builds a manifest with one frame that holds a change for each given segment id. For {5} the body
// is 01 01 01 01 05: a leading byte, the count, then 01 01 and the id. Count and ids are written
// as single bytes, so they must stay below 256.
std::string merge_manifest(std::initializer_list<uint64_t> boundaries) {
  std::string body = kvtest::unhex("01");
  body.push_back(static_cast<char>(boundaries.size()));
  for (uint64_t b : boundaries) body += kvtest::unhex("01 01") + std::string(1, static_cast<char>(b));
  std::string frame;
  kvtest::be(frame, body.size(), 4);
  return segment_header(0, 20971520) + frame + body;
}

TEST(CompactionRestoreTest, InstallsMergeCarryingNewerSegments) {
  kvtest::TempDir tmp;
  // Five segments with one key each. The merge below covers those up to 5, so 3, 4 and 5 are
  // replaced by its output while 6 and 7 were written after it and must be carried over.
  for (uint64_t id = 3; id <= 7; ++id)
    kvtest::write_file(kvtest::clog_path(tmp.path(), id),
                       segment_header(id) + raw_record({id, id, "old" + std::to_string(id), "x"}));
  kvtest::write_file(tmp / ".merge/manifest/00000000000000000000.manifest", merge_manifest({5}));
  kvtest::write_file(tmp / ".merge/clog/00000000000000000005.clog",
                     segment_header(5) + raw_record({5, 5, "compacted", "c"}));
  testing::internal::CaptureStdout();
  auto store = Store::open(kvtest::options_for(tmp.path()));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_EQ(all_keys(*store), (std::vector<std::string>{"compacted", "old6", "old7"}));
  size_t copies = 0;
  // Counts the copy lines in the output. There must be exactly two, for segments 6 and 7; a third
  // would mean that a segment the merge replaces was copied too.
  for (size_t at = out.find("File copied successfully"); at != std::string::npos; at = out.find("File copied", at + 1))
    ++copies;
  EXPECT_EQ(copies, 2u);
  EXPECT_FALSE(std::filesystem::exists(tmp / ".merge"));
  EXPECT_FALSE(std::filesystem::exists(tmp / ".recovery_state"));
  // The restored log must also take new commits. Closing and opening again shows that the commit
  // went into the installed files and that the merge isn't applied a second time.
  auto txn = store->begin(TransactionMode::ReadWrite);
  ASSERT_TRUE(txn->set("new", "n"));
  ASSERT_TRUE(txn->commit());
  ASSERT_TRUE(store->close());
  auto again = Store::open(kvtest::options_for(tmp.path()));
  EXPECT_EQ(read_key(*again, "new"), "n");
}

TEST(CompactionRestoreTest, FinishedSwapKeepsTheOnlyCommitLog) {
  // Crash after the rename, before the state was cleared: .merge/clog is gone.
  kvtest::TempDir tmp;
  kvtest::write_file(kvtest::clog_path(tmp.path(), 5), segment_header(5) + raw_record({5, 5, "kept", "k"}));
  kvtest::write_file(tmp / ".merge/manifest/00000000000000000000.manifest", merge_manifest({5}));
  // This state says the old log was deleted and the merged one was to be moved in. As .merge/clog
  // is missing, the move has already happened, and the log in place is the merged one. Deleting it
  // again would lose the only copy.
  kvtest::write_file(tmp / ".recovery_state", "ClogDeleted");
  auto store = Store::open(kvtest::options_for(tmp.path()));
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_EQ(read_key(*store, "kept"), "k");
  EXPECT_FALSE(std::filesystem::exists(tmp / ".merge"));
  EXPECT_FALSE(std::filesystem::exists(tmp / ".recovery_state"));
}

TEST(CompactionRestoreTest, StatesAndFailures) {
  {
    kvtest::TempDir tmp;  // clog already removed: the merge output is moved into place
    // There is no log directory here, just the merge output. The state tells the open to go on
    // with the move instead of starting the swap over.
    kvtest::write_file(tmp / ".merge/manifest/00000000000000000000.manifest", merge_manifest({2}));
    kvtest::write_file(tmp / ".merge/clog/00000000000000000002.clog", segment_header(2) + raw_record({2, 2, "m", "1"}));
    kvtest::write_file(tmp / ".recovery_state", "ClogDeleted");
    auto store = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_EQ(read_key(*store, "m"), "1");
  }
  {
    kvtest::TempDir tmp;  // .tmp.merge is removed first; .merge waits for the next open
    kvtest::write_file(tmp / ".tmp.merge/x", "partial");
    kvtest::write_file(tmp / ".merge/manifest/00000000000000000000.manifest", merge_manifest({0}));
    kvtest::write_file(tmp / ".merge/clog/00000000000000000000.clog", segment_header(0));
    // The open that removes .tmp.merge stops there and leaves the finished merge alone. The second
    // open finds no .tmp.merge and installs it.
    ASSERT_TRUE(Store::open(kvtest::options_for(tmp.path())));
    EXPECT_FALSE(std::filesystem::exists(tmp / ".tmp.merge"));
    EXPECT_TRUE(std::filesystem::exists(tmp / ".merge"));
    ASSERT_TRUE(Store::open(kvtest::options_for(tmp.path())));
    EXPECT_FALSE(std::filesystem::exists(tmp / ".merge"));
  }
  // A merge needs exactly one boundary segment. With no manifest, or with the two boundaries 1 and
  // 2, there is nothing clear to install, and both give the same error.
  for (bool two : {false, true}) {
    kvtest::TempDir tmp;
    kvtest::write_file(kvtest::clog_path(tmp.path(), 0), segment_header(0) + raw_record({1, 1, "a", "1"}));
    if (two) kvtest::write_file(tmp / ".merge/manifest/00000000000000000000.manifest", merge_manifest({1, 2}));
    else std::filesystem::create_directories(tmp / ".merge");
    // The state must match to the byte, so the trailing newline makes this something else and the
    // swap starts from the beginning.
    kvtest::write_file(tmp / ".recovery_state", "ClogDeleted\n");  // not the state
    auto store = Store::open(kvtest::options_for(tmp.path()));
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().display(), "Merge manifest is missing");
    // The manifest is checked before the old log is touched, so a merge that can't be installed
    // costs no data.
    EXPECT_TRUE(std::filesystem::exists(kvtest::clog_path(tmp.path(), 0)));
  }
}

}  // namespace
}  // namespace qlr::kv

namespace qlr::kv {
namespace {

// The sink gets no context argument, so it reaches the test's list through this pointer. It must
// be set for as long as the sink is installed, because capture uses it unchecked.
std::vector<std::pair<ConsoleStream, std::string>>* g_lines = nullptr;
// The line is copied into a string, since the view needn't stay valid after the call.
void capture(ConsoleStream s, std::string_view line) { g_lines->emplace_back(s, std::string(line)); }

// A program whose standard output carries a receipt must be able to take
// the store's repair lines off the standard streams.
TEST(StoreOpenTest, RepairLinesGoToTheInstalledSink) {
  kvtest::TempDir tmp;
  std::string r1 = raw_record({1, 1, "a", "1"});
  r1[0] ^= 1;
  kvtest::write_file(kvtest::clog_path(tmp.path(), 0), segment_header(0) + r1);
  std::vector<std::pair<ConsoleStream, std::string>> lines;
  g_lines = &lines;
  // Installed after the pointer is set and before the open, whose repair prints the lines.
  set_console_sink(capture);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto store = Store::open(kvtest::options_for(tmp.path()));
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // The sink is removed before the pointer is cleared, and both come before the assertions: an
  // early return would otherwise leave the sink writing to a list that no longer exists.
  set_console_sink(nullptr);
  g_lines = nullptr;
  ASSERT_TRUE(store);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // The order is fixed: the corruption, the repair with its offset, then the removal of the file
  // left empty. The offset is 4 because the damaged record is the first, at 0, and the place given
  // is just past its checksum.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, ConsoleStream::Err);
  EXPECT_TRUE(lines[0].second.starts_with("Corruption error: CorruptionError { kind: Other"));
  EXPECT_EQ(lines[1].second, "Repairing corrupted segment with id: 0 and offset: 4");
  // The sink is told which stream a line was meant for, so a program can still keep the two apart.
  EXPECT_EQ(lines[2].first, ConsoleStream::Out);
  EXPECT_EQ(lines[2].second, "deleting empty file " + kvtest::clog_path(tmp.path(), 0));
}

}  // namespace
}  // namespace qlr::kv
