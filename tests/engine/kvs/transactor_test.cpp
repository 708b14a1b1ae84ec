// The transactor's own behaviour: printed keys, its trace events, and
// typed keys that fail to encode before anything is traced or stored.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/key/root_keys.h"
#include "engine/kvs/key_text.h"
#include "harness.h"
#include "platform/trace.h"

namespace qlr::engine::kvs::test {
namespace {

namespace trace = platform::trace;

TEST(KeyText, PrintedForms) {
  struct Case {
    Key key;
    std::string printed;
  };
  // Backslash, quotes, tab, carriage return and newline print as two characters, other unprintable
  // bytes as \x with two lowercase hex digits. A null byte is printed and does not end the key.
  for (const auto& c : std::vector<Case>{{"/!ns\0"_k, "/!ns\\x00"},
                                         {"\x00\x7f\xff\\\""_k, "\\x00\\x7f\\xff\\\\\\\""},
                                         {"\t\r\n'"_k, "\\t\\r\\n\\'"},
                                         {""_k, ""}}) {
    EXPECT_EQ(print_key(c.key), c.printed);
  }
  // Three bytes of four characters each and two of two characters make 16.
  EXPECT_EQ(print_key("\x00\x7f\xff\\\""_k).size(), 16u);
  EXPECT_EQ(print_range("/a"_k, "/b"_k), "/a../b");
  EXPECT_EQ(print_range({}, {}), "..");
  EXPECT_EQ(debug_bytes(Val{1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(debug_version(5), "Some(5)");
  EXPECT_EQ(debug_version(std::nullopt), "None");
}

TEST(Versionstamp, CounterAndTrailingBytes) {
  // The counter fills the first eight bytes with the highest first, so 1 appears in the eighth;
  // the two trailing bytes start as 0.
  EXPECT_EQ(Versionstamp::from_u64(1).to_val(), Val({0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
  auto s = Versionstamp::try_from_slice(Val{0, 0, 0, 0, 0, 0, 0, 0xFF, 5, 7});
  ASSERT_TRUE(s);
  // Adding one to 0xFF carries into the byte before it, while the trailing 5 and 7 stay as they
  // were.
  EXPECT_EQ(s->next()->to_val(), Val({0, 0, 0, 0, 0, 0, 1, 0, 5, 7}));
  // Nine bytes are refused because a stamp has exactly ten. A counter with all bits set has no
  // successor, so next() returns nothing instead of wrapping to 0.
  EXPECT_FALSE(Versionstamp::try_from_slice(Val(9, 0)));
  EXPECT_FALSE(Versionstamp::try_from_slice(Val(10, 0xFF))->next());
}

// Collects trace lines while alive and restores the quiet default.
class TraceCapture {
 public:
  // Registers this object's address with the tracer, so it must stay in place until its destructor
  // has run. A filter text that does not parse makes value() fail.
  explicit TraceCapture(const char* spec) {
    trace::set_filter(trace::Filter::parse(spec).value());
    trace::set_writer(&TraceCapture::write, this);
  }
  ~TraceCapture() {
    trace::set_filter(trace::Filter());
    trace::reset_writer();
  }
  // Returns a copy made under the lock, so callers can walk it while more lines arrive.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  size_t count(const std::string& needle) {
    size_t n = 0;
    for (const auto& l : lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }

 private:
  // Static so that it fits a plain function pointer; self brings the object back. The line is only
  // a view, so its bytes are copied into the vector.
  static void write(void* self, std::string_view line) {
    auto* t = static_cast<TraceCapture*>(self);
    std::lock_guard lock(t->mu_);
    t->lines_.emplace_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct FailingKey {
  key::EncodeResult<Key> encode() const { return fail(key::EncodeError{std::string(key::kNulInString)}); }
};
struct GoodKey {
  key::EncodeResult<Key> encode() const { return "/typed"_k; }
};

TEST(Transactor, EventsCarryKeyAndVersionOnlyWhenGiven) {
  // The read at version 5 needs a store that accepts versions, hence the versioned one.
  Harness h(Store::VeldrinkvVersioned);
  auto tx = h.begin(true);
  std::vector<std::string> lines;
  {
    TraceCapture cap("veldrindb::core::kvs::tr=trace");
    ASSERT_TRUE(tx.get("/k\0"_k));
    ASSERT_TRUE(tx.get("/k"_k, 5));
    lines = cap.lines();
  }
  std::vector<std::string> events;
  for (const auto& l : lines)
    if (l.find("Get") != std::string::npos && l.find("enter") == std::string::npos &&
        l.find("exit") == std::string::npos)
      events.push_back(l);
  // Enter and exit lines of the spans are left out above, which leaves one event per get.
  ASSERT_EQ(events.size(), 2u);
  // The escapes are doubled twice. print_key turns the null byte into \x00, the trace field
  // doubles that backslash inside its quotes, and the C++ literal doubles both again.
  EXPECT_NE(events[0].find("key=\"/k\\\\x00\""), std::string::npos) << events[0];
  EXPECT_EQ(events[0].find("version"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("version=5"), std::string::npos) << events[1];
  ASSERT_TRUE(tx.cancel());
}

TEST(Transactor, TypedKeysEncodeFirst) {
  Harness h(Store::Rocksdb);
  auto tx = h.begin(true);
  {
    TraceCapture cap("veldrindb::core::kvs::tr=trace");
    auto r = tx.set(FailingKey{}, "v"_k);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Encode);
    EXPECT_EQ(r.error().message(), "Key encoding error: to be serialized string contained a null byte");
    // The capture is empty because encoding fails before the event is written.
    EXPECT_TRUE(cap.lines().empty());  // no event, and the backend never saw it
  }
  ASSERT_TRUE(tx.set(GoodKey{}, "v"_k));
  // Reading by raw bytes and by typed key must reach the same entry, as both give "/typed".
  EXPECT_EQ(tx.get("/typed"_k).value(), "v"_k);
  EXPECT_EQ(tx.get(GoodKey{}).value(), "v"_k);
  ASSERT_TRUE(tx.cancel());
}

TEST(Transactor, QuietTracingChangesNothing) {
  Harness h(Store::Rocksdb);
  auto tx = h.begin(true);
  TraceCapture cap("off");
  ASSERT_TRUE(tx.set("/a"_k, "1"_k));
  EXPECT_EQ(tx.get("/a"_k).value(), "1"_k);
  EXPECT_TRUE(cap.lines().empty());
  ASSERT_TRUE(tx.cancel());
}

// Events of one kind, without the span's enter and exit lines.
size_t events(const std::vector<std::string>& lines, const std::string& message) {
  size_t n = 0;
  for (const auto& l : lines)
    if (l.find(message) != std::string::npos && l.find("enter") == std::string::npos &&
        l.find("exit") == std::string::npos)
      ++n;
  return n;
}

TEST(Transactor, PageReadsAnnounceTheirRangeBeforeTheBackendAnswers) {
  Harness rocks(Store::Rocksdb);
  auto rtx = rocks.begin(false);
  EXPECT_TRUE(rtx.is_rocksdb());
  // This transaction only serves the backend check and is ended before the second store is used.
  ASSERT_TRUE(rtx.cancel());

  Harness h(Store::Veldrinkv);
  {
    auto w = h.begin(true);
    ASSERT_TRUE(w.set("/a1"_k, "1"_k));
    ASSERT_TRUE(w.commit());
  }
  auto tx = h.begin(false);
  EXPECT_FALSE(tx.is_rocksdb());
  {
    TraceCapture quiet("off");
    auto page = tx.batch_keys_vals({"/a"_k, "/b"_k}, 10);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->result.size(), 1u);
    EXPECT_EQ(page->result[0], KeyVal("/a1"_k, "1"_k));
    EXPECT_TRUE(quiet.lines().empty());
  }
  // Cancelled on purpose: the page reads below then fail with TxFinished, and an event that still
  // appears must have been written before the backend was asked.
  ASSERT_TRUE(tx.cancel());
  std::vector<std::string> lines;
  {
    TraceCapture cap("veldrindb::core::kvs::tr=trace");
    auto keys = tx.batch_keys({"/a"_k, "/b"_k}, 10, 3);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().code(), ErrorCode::TxFinished);
    auto pairs = tx.batch_keys_vals({"/a"_k, "/b"_k}, 10);
    ASSERT_FALSE(pairs);
    EXPECT_EQ(pairs.error().code(), ErrorCode::TxFinished);
    lines = cap.lines();
  }
  std::vector<std::string> batch;
  for (const auto& l : lines)
    if (l.find("Batch") != std::string::npos && l.find("enter") == std::string::npos &&
        l.find("exit") == std::string::npos)
      batch.push_back(l);
  ASSERT_EQ(batch.size(), 2u);
  // Only the first call was given a version, so its event carries version=3 next to the range and
  // the second event has no version field.
  EXPECT_NE(batch[0].find("rng=\"/a../b\""), std::string::npos) << batch[0];
  EXPECT_NE(batch[0].find("version=3"), std::string::npos) << batch[0];
  EXPECT_EQ(batch[1].find("version"), std::string::npos) << batch[1];
}

TEST(Transactor, IdSequencesAdvanceWithinAndAcrossTransactions) {
  Harness h(Store::Rocksdb);
  {
    auto tx = h.begin(true);
    std::vector<std::string> lines;
    {
      TraceCapture cap("veldrindb::core::kvs::tr=trace");
      // The first call reads the stored state, and the second continues from what the transaction
      // already holds. Writing the state after each id is what lets a later transaction carry on.
      EXPECT_EQ(tx.next_table_id(1, 2).value(), 0u);
      EXPECT_EQ(tx.next_table_id(1, 2).value(), 1u);
      lines = cap.lines();
    }
    EXPECT_EQ(events(lines, "Get"), 1u) << "the stored state is read once";
    EXPECT_EQ(events(lines, "Replace"), 2u) << "and written after each id";
    // Each level and scope has a sequence of its own.
    EXPECT_EQ(tx.next_table_id(1, 3).value(), 0u);
    EXPECT_EQ(tx.next_database_id(1).value(), 0u);
    EXPECT_EQ(tx.next_namespace_id().value(), 0u);
    ASSERT_TRUE(tx.commit());
  }
  auto tx = h.begin(true);
  // Ids 0 and 1 were committed for this scope, so the new transaction gets 2 from the stored
  // state. The namespace sequence handed out only 0 and continues with 1.
  EXPECT_EQ(tx.next_table_id(1, 2).value(), 2u);
  EXPECT_EQ(tx.next_namespace_id().value(), 1u);
  ASSERT_TRUE(tx.cancel());
}

TEST(Transactor, IdSequenceErrorsComeBack) {
  Harness h(Store::Veldrinkv);
  auto tx = h.begin(true);
  // A state that cannot be decoded has to come back as a codec error instead of restarting the
  // sequence at 0.
  ASSERT_TRUE(tx.set(key::NsIdSequenceKey::encode(), Val{7}));
  auto bad = tx.next_namespace_id();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorCode::BinaryCodec));

  // The failed attempt above kept nothing in the transaction, so this newly stored state is read.
  // It has no further id to give, which is reported as an overflow and does not wrap round.
  ASSERT_TRUE(tx.set(key::NsIdSequenceKey::encode(), Val{0, 0xFF, 0xFF, 0xFF, 0xFF}));
  auto exhausted = tx.next_namespace_id();
  ASSERT_FALSE(exhausted);
  EXPECT_TRUE(exhausted.error().is(ErrorCode::ArithmeticOverflow));
  ASSERT_TRUE(tx.cancel());

  auto ro = h.begin(false);
  // Taking an id also writes the sequence state, so a read-only transaction has to refuse it.
  auto refused = ro.next_namespace_id();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::TxReadonly));
  ASSERT_TRUE(ro.cancel());
}

}  // namespace
}  // namespace qlr::engine::kvs::test
