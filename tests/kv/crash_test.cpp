// Crashes and damage: a writer process killed mid-commit, and flipped bytes.
// Every open must yield a prefix of the committed transactions, or fail;
// never garbage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kv/store.h"
#include "kv_test_util.h"

namespace qlr::kv {
namespace {

std::string txn_key(int i, char part) {
  char buf[32];
  // Six padded digits keep the keys in numeric order when sorted as text, and let committed_prefix
  // cut the number out at a fixed place: transaction 7 writes "t000007/a" and "t000007/b".
  std::snprintf(buf, sizeof buf, "t%06d/%c", i, part);
  return buf;
}

// Writes transactions start, start+1, ... (two keys each, synced) and
// reports each acknowledged commit on `fd`, until killed.
[[noreturn]] void writer_process(const std::string& dir, int start, int fd) {
  auto store = Store::open(kvtest::options_for(dir));
  // Each way to fail has its own exit code, 2 to 5, which the parent prints. _exit skips the exit
  // handlers and the flushing of buffers that the child copied from the test process.
  if (!store) _exit(2);
  const std::string filler(300, 'f');
  for (int i = start;; ++i) {
    auto txn = store->begin(TransactionMode::ReadWrite);
    if (!txn) _exit(3);
    // Without a sync the commit could return before its bytes reach the disk, and the report below
    // would promise too much.
    txn->set_sync_on_commit(true);
    (void)txn->set(txn_key(i, 'a'), std::to_string(i) + filler);
    (void)txn->set(txn_key(i, 'b'), std::to_string(i));
    if (!txn->commit()) _exit(4);
    // The number is sent after the commit has succeeded, never before. A number in the pipe
    // therefore means that transaction must survive the kill.
    if (::write(fd, &i, sizeof i) != sizeof i) _exit(5);
  }
}

// The number of whole transactions, checking they are 0..n-1, each complete.
int committed_prefix(Store& store) {
  auto txn = store.begin(TransactionMode::ReadOnly);
  auto it = txn->scan("t", "u");
  std::map<int, std::string> a, b;
  while (auto item = it->next()) {
    int i = std::stoi(item->key.substr(1, 6));
    (item->key.back() == 'a' ? a : b)[i] = item->value.value();
  }
  int n = 0;
  // Goes on while either key of transaction n is there. A missing half is read as an empty string
  // by operator[], so the comparison below fails for a transaction that survived in part.
  for (; a.count(n) || b.count(n); ++n) {
    EXPECT_EQ(b[n], std::to_string(n));
    // The first key's value carries filler after the number, so just its beginning is compared.
    EXPECT_EQ(a[n].substr(0, std::to_string(n).size()), std::to_string(n));
  }
  // Catches gaps. With transactions 0, 1 and 3 the loop stops at n = 2 while the map holds three
  // entries.
  EXPECT_EQ(static_cast<size_t>(n), a.size());
  EXPECT_EQ(static_cast<size_t>(n), b.size());
  return n;
}

TEST(CrashTest, KilledWriterLeavesAPrefixOfItsCommits) {
  kvtest::TempDir tmp;
  int committed = 0;
  for (int round = 0; round < 4; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer_process(tmp.path(), committed, fds[1]);
    }
    ::close(fds[1]);
    // Starts at the last transaction known from earlier rounds, so a round that reads no report
    // still demands all the older ones.
    int acked = committed - 1, got;
    // Kill at a varying point, while commits are streaming.
    const int wanted = 5 + round * 7;
    // Waits for 5, 12, 19 and 26 reports in the four rounds. A read also ends the loop if the
    // writer dies early, because the parent has closed its own writing end.
    for (int n = 0; n < wanted && ::read(fds[0], &got, sizeof got) == sizeof got; ++n) acked = got;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    // A writer that stopped by itself has an exit code instead of a signal, and then the round has
    // not tested a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);

    testing::internal::CaptureStderr();
    auto store = Store::open(kvtest::options_for(tmp.path()));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << store.error().display();
    const int n = committed_prefix(*store);
    // More than acked + 1 is fine: the writer may have committed further transactions whose
    // reports were not read before the kill.
    EXPECT_GE(n, acked + 1) << "an acknowledged commit was lost";
    if (store->repair_report()) {
      EXPECT_TRUE(store->repair_report()->cut_off_at_end);
    }
    // The next writer continues after what was really found, so the numbers stay free of gaps
    // across rounds.
    committed = n;
  }
  EXPECT_GT(committed, 20);
}

TEST(CrashTest, FlippedBytesNeverYieldGarbage) {
  kvtest::NoSyncs no_syncs;
  const std::vector<kvtest::RawRecord> recs = {{1, 1, "a", "1"}, {2, 2, "b", "22"}, {3, 3, "c", "333"}};
  std::string log = kvtest::segment_header(0);
  std::vector<size_t> starts;
  for (const auto& r : recs) {
    starts.push_back(log.size());
    log += kvtest::raw_record(r);
  }
  // Damage starts at the second record, leaving the segment header and the first record whole.
  // Each byte after that gets its turn, in a fresh directory.
  for (size_t pos = starts[1]; pos < log.size(); ++pos) {
    kvtest::TempDir tmp;
    std::string damaged = log;
    damaged[pos] ^= 0x10;
    kvtest::write_file(kvtest::clog_path(tmp.path(), 0), damaged);
    testing::internal::CaptureStderr();
    auto store = Store::open(kvtest::options_for(tmp.path()));
    testing::internal::GetCapturedStderr();
    if (!store) continue;  // refusing to open is acceptable; garbage is not
    auto txn = store->begin(TransactionMode::ReadOnly);
    auto it = txn->scan("\x01", "\xff");
    size_t i = 0;
    while (auto item = it->next()) {
      // Stops before recs is indexed past its end, should the damaged log yield more entries than
      // were written.
      ASSERT_LT(i, recs.size()) << pos;
      EXPECT_EQ(item->key, recs[i].key) << pos;
      EXPECT_EQ(item->value.value(), recs[i].value) << pos;
      ++i;
    }
    // One flipped bit must cost at least the record it lies in. If all three come back, the
    // checksum did not do its work.
    EXPECT_LT(i, recs.size()) << "damage at " << pos << " went unnoticed";
    ASSERT_TRUE(store->repair_report()) << pos;
    // Each record has its own key, so the entries seen by the scan and the records the repair says
    // it kept must be equally many.
    EXPECT_EQ(store->repair_report()->records_kept, i);
  }
}

}  // namespace
}  // namespace qlr::kv
