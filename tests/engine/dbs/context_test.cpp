/*
 * Exercises Context, the chain of parent and child scopes that carries deadlines, cancellation,
 * bound values, capabilities and shared handles. A test fills a mutable Context, freezes it into a
 * shared handle and derives children from that handle. Children take over the deadline and handles
 * of their parent, see a cancellation of an ancestor, and look up names through the chain unless
 * they are isolated. Two tests go further: one compares the budget check with a small model over
 * many counts, and one races two threads to unfreeze the same context.
 */
#include "engine/dbs/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/notification.h"
#include "engine/sql/value/value.h"
#include "support/trace_capture.h"

namespace qlr::engine::dbs {
namespace {

using std::chrono::seconds;

SharedValue text(std::string s) { return std::make_shared<const sql::Value>(sql::Value::strand(std::move(s))); }

// to_sql puts quotes around a string, which is why the expected texts below read 'root' with
// quotes. The marker for a null value keeps a failed lookup from being dereferenced.
std::string text_of(const SharedValue& v) { return v ? v->to_sql() : "<unbound>"; }

TEST(Context, ChildKeepsTheEarlierDeadline) {
  Context root = Context::new_root();
  ASSERT_TRUE(root.limit_by_timeout(5, 0));
  // The deadline is copied out here because freezing moves root away on the next line.
  const auto parent_deadline = *root.deadline();
  auto parent = Context::freeze(std::move(root));

  Context later = Context::new_child(parent);
  EXPECT_EQ(later.deadline(), parent_deadline);
  // Asking for more time succeeds but changes nothing: the call can bring a deadline forward,
  // never push it back past the one inherited from the parent.
  ASSERT_TRUE(later.limit_by_timeout(10, 0));
  EXPECT_EQ(later.deadline(), parent_deadline);

  Context sooner = Context::new_child(parent);
  ASSERT_TRUE(sooner.limit_by_timeout(1, 0));
  EXPECT_LT(*sooner.deadline(), parent_deadline);
  EXPECT_LE(*sooner.deadline() - Context::Clock::now(), seconds(1));
}

TEST(Context, UnrepresentableDeadlineIsInvalidTimeout) {
  Context ctx = Context::new_root();
  // The second value is 9223372036 seconds, the most whole seconds that fit a signed 64-bit count
  // of nanoseconds. That count ends in 854775807, so adding 999999999 ns goes over the limit.
  for (uint64_t secs : {UINT64_MAX, uint64_t(INT64_MAX / 1'000'000'000)}) {
    auto r = ctx.limit_by_timeout(secs, 999'999'999);
    ASSERT_FALSE(r) << secs;
    EXPECT_EQ(r.error().code(), ErrorCode::InvalidTimeout);
    EXPECT_EQ(r.error().message(), "Invalid timeout: " + std::to_string(secs) + " seconds");
  }
  // A refused timeout leaves the context as it was, with no deadline set.
  EXPECT_FALSE(ctx.deadline());
}

TEST(Context, CancellingAGrandparentStopsEveryDescendant) {
  Context root = Context::new_root();
  ASSERT_TRUE(root.limit_by_timeout(0, 0));  // already due: its own cancellation must still win
  auto grandparent = Context::freeze(std::move(root));
  auto parent = Context::freeze(Context::new_child(grandparent));
  // Isolation hides bound values but not reasons to stop: this child still gets the deadline and
  // the cancellation from above.
  Context child = Context::new_isolated_child(parent);
  EXPECT_EQ(child.stop_reason(true), StopReason::TimedOut);
  // With false the deadline is left out of the answer, so a context that is already overdue
  // reports no reason.
  EXPECT_EQ(child.stop_reason(false), std::nullopt);

  // The flag is set after the descendants were built, so they have to look at the ancestor's flag
  // and not at a copy from their creation.
  grandparent->cancel();
  EXPECT_EQ(grandparent->stop_reason(true), StopReason::Cancelled);
  EXPECT_EQ(child.stop_reason(false), StopReason::Cancelled);
  EXPECT_EQ(parent->stop_reason(false), StopReason::Cancelled);
  // A count of 3 does not read the clock, so this true can come only from the cancellation, not
  // from the deadline that is already due.
  EXPECT_TRUE(child.check_done_with_budget(3));
  EXPECT_FALSE(Context::new_root().stop_reason(true));
}

TEST(Context, BudgetCheckReadsTheClockOnlyOnItsSchedule) {
  Context ctx = Context::new_root();
  // A zero timeout is due at once, so each answer below shows whether the clock was read for that
  // count: true means it was.
  ASSERT_TRUE(ctx.limit_by_timeout(0, 0));
  for (uint64_t deep : {0, 1, 2, 4, 8, 16, 32, 64, 128}) EXPECT_TRUE(ctx.check_done_with_budget(deep)) << deep;
  for (uint64_t shallow : {3, 5, 33, 65}) EXPECT_FALSE(ctx.check_done_with_budget(shallow)) << shallow;
  // Without a count the clock is read on every call. The fresh root on the next line has no
  // deadline, so reading the clock finds nothing to report.
  EXPECT_TRUE(ctx.check_done_with_budget(std::nullopt));
  EXPECT_FALSE(Context::new_root().check_done_with_budget(std::nullopt));
}

// Between its clock checks the budget check skips the walk while no
// cancel() has happened since the context was built: for a chain of four
// (the last isolated) with a flag set at each level, before or after the
// lower levels were built, on a sibling branch, with a due deadline or none,
// every level answers every count as a flag of its chain and the clock's
// schedule say, with the skipped checks kept and left out.
TEST(Context, QuietBudgetChecksAnswerAsTheWalk) {
  struct Case {
    int cancel_level;  // -1: none; 4: a sibling of level 1
    bool before_children;
    bool due;
  };
  std::vector<Case> cases;
  for (int level = -1; level <= 4; ++level)
    for (bool before : {false, true})
      for (bool due : {false, true}) cases.push_back({level, before, due});
  // Every count around the clock's schedule, and the largest ones.
  std::vector<std::optional<uint64_t>> counts{std::nullopt, uint64_t{1} << 63, (uint64_t{1} << 63) + 1,
                                              std::numeric_limits<uint64_t>::max() - 63,
                                              std::numeric_limits<uint64_t>::max()};
  // Together with the five above this makes 136 counts. Of the large ones, 2^63 and the maximum
  // less 63 are multiples of 64 and read the clock, while 2^63 + 1 and the maximum are not.
  for (uint64_t n = 0; n <= 130; ++n) counts.emplace_back(n);
  for (const Case& c : cases) {
    // Runs one case from a new root and returns a '1' or '0' for each context and count, contexts
    // from the root down and counts in list order. The model further down builds its string in the
    // same order, so the two compare directly.
    auto answers = [&](Shortcuts shortcuts) {
      Context root = Context::new_root();
      root.set_shortcuts(shortcuts);
      if (c.due) EXPECT_TRUE(root.limit_by_timeout(0, 0));
      std::vector<FrozenContext> chain{Context::freeze(std::move(root))};
      std::optional<FrozenContext> sibling;
      // Does nothing for level -1, or for a level that the chain does not yet have.
      auto cancel = [&] {
        if (c.cancel_level == 4) {
          // The sibling's flag must stop no context of the chain, yet it is a cancel() that
          // happened after they were built. It therefore covers a check that cannot skip the walk
          // and must still answer no.
          sibling = Context::freeze(Context::new_child(chain[0]));
          (*sibling)->cancel();
        } else if (c.cancel_level >= 0 && c.cancel_level < static_cast<int>(chain.size())) {
          chain[static_cast<size_t>(c.cancel_level)]->cancel();
        }
      };
      // Cancels the root while it has no children, so every lower level is built under a flag that
      // is already set.
      if (c.before_children && c.cancel_level <= 0) cancel();
      chain.push_back(Context::freeze(Context::new_child(chain[0])));
      if (c.before_children && c.cancel_level == 1) cancel();
      chain.push_back(Context::freeze(Context::new_child(chain[1])));
      chain.push_back(Context::freeze(Context::new_isolated_child(chain[2])));
      // Levels 2 and 3 and the sibling are cancelled here, once the chain is complete, for both
      // values of before_children. The condition keeps the levels already cancelled above from
      // being cancelled again.
      if (!c.before_children || c.cancel_level >= 2) cancel();
      std::string out;
      for (const auto& ctx : chain)
        for (const auto& n : counts) out += ctx->check_done_with_budget(n) ? '1' : '0';
      return out;
    };
    // The model: a flag set on the context or an ancestor stops every
    // count; a due deadline stops the counts the clock is read on (none
    // given, 0, 1, 2, 4, 8, 16, 32 and every 64th).
    std::string want;
    for (int level = 0; level < 4; ++level) {
      // A flag counts for its own level and those below it. The sibling's number 4 is greater than
      // every level of the chain, so it never counts.
      const bool flagged = c.cancel_level >= 0 && c.cancel_level <= level;
      for (const auto& n : counts) {
        // n & (n - 1) is zero for powers of two: 4 & 3 is 0, but 6 & 5 is 4. A count of 48 is
        // neither a power of two nor a multiple of 64, so the clock is not read.
        const bool clock = !n || *n % 64 == 0 || (*n <= 32 && (*n & (*n - 1)) == 0);
        // The conditional operator binds more loosely than ||, so the whole expression before the
        // question mark is the condition.
        want += flagged || (c.due && clock) ? '1' : '0';
      }
    }
    // Both settings are held to the same expected string, since skipping the walk may save work
    // but must not change an answer.
    for (const Shortcuts s : {Shortcuts::all_on(), Shortcuts::all_on().without(Shortcut::SkippedChecks)}) {
      EXPECT_EQ(answers(s), want) << c.cancel_level << " " << c.before_children << " " << c.due << " "
                                  << s.on(Shortcut::SkippedChecks);
    }
  }
}

TEST(Context, LookupHonoursIsolationAndTheInnermostBinding) {
  Context root = Context::new_root();
  root.add_value("x", text("root"));
  root.add_value("auth", text("user"));
  root.add_value("y", text("root-y"));
  auto frozen_root = Context::freeze(std::move(root));

  Context middle = Context::new_child(frozen_root);
  middle.add_value("x", text("middle"));
  auto frozen_middle = Context::freeze(std::move(middle));

  Context inner = Context::new_child(frozen_middle);
  EXPECT_EQ(text_of(inner.lookup_value("x")), "'middle'");
  EXPECT_EQ(text_of(inner.lookup_value("y")), "'root-y'");
  // The binding in middle shadows the root's x for contexts below it and leaves the root's own
  // value alone.
  EXPECT_EQ(text_of(frozen_root->lookup_value("x")), "'root'");

  // The isolated child finds neither x nor y, however far up they are bound, but still sees auth.
  // Values it binds itself are found as usual.
  Context isolated = Context::new_isolated_child(frozen_middle);
  EXPECT_EQ(isolated.lookup_value("x"), nullptr);
  EXPECT_EQ(isolated.lookup_value("y"), nullptr);
  EXPECT_EQ(text_of(isolated.lookup_value("auth")), "'user'");
  isolated.add_value("x", text("own"));
  EXPECT_EQ(text_of(isolated.lookup_value("x")), "'own'");
  // Binding a name again in the same context replaces the earlier value.
  isolated.add_value("x", text("again"));
  EXPECT_EQ(text_of(isolated.lookup_value("x")), "'again'");

  EXPECT_TRUE(is_protected_name("session"));
  // Protected names are matched by case, so "Session" is treated as an ordinary name.
  EXPECT_FALSE(is_protected_name("Session"));
}

TEST(Context, UnfreezeNeedsTheOnlyReference) {
  Context ctx = Context::new_root();
  ctx.add_value("kept", text("yes"));
  auto sole = Context::freeze(std::move(ctx));
  auto back = Context::unfreeze(std::move(sole));
  ASSERT_TRUE(back);
  EXPECT_EQ(text_of(back->lookup_value("kept")), "'yes'");

  auto shared = Context::freeze(std::move(*back));
  auto other = shared;
  auto refused = Context::unfreeze(std::move(shared));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::Unreachable);
  const std::string msg = refused.error().message();
  // Only the start and end of the message are compared. What stands between them, after the source
  // path, is left open so that the test does not depend on it.
  EXPECT_TRUE(msg.starts_with("The database encountered unreachable logic: engine/dbs/context.cpp:")) << msg;
  EXPECT_TRUE(msg.ends_with(": Tried to unfreeze a Context with multiple references")) << msg;
  // The refused call has still given up its reference, leaving other as the only holder. A caller
  // cannot try again with the handle it passed in.
  EXPECT_EQ(other.use_count(), 1);
  EXPECT_EQ(text_of(other->lookup_value("kept")), "'yes'");
}

// Two holders release their handles through unfreeze at the same moment:
// whichever release is the last must get the context back.
TEST(Context, OneOfTwoRacingUnfreezersGetsTheContext) {
  constexpr int kRounds = 10000;
  // The handles and results have no lock. They pass between threads by turns: the store to round
  // hands them to the racers, and the racers' additions to done hand them back.
  FrozenContext handles[2];
  std::optional<EngineResult<Context>> results[2];
  // Neither counter is reset between rounds, so the waits compare with a running total: after
  // round r both must have reached 2 * (r + 1).
  std::atomic<int> ready{0}, done{0};
  // Starts below the first round number, so the racers wait until round 0 has been set up.
  std::atomic<int> round{-1};
  auto racer = [&](int i) {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load(std::memory_order_acquire) != r) std::this_thread::yield();
      ready.fetch_add(1);
      while (ready.load() < 2 * (r + 1)) {  // a tight spin, so both release at once
      }
      results[i].emplace(Context::unfreeze(std::move(handles[i])));
      done.fetch_add(1, std::memory_order_release);
    }
  };
  std::thread a(racer, 0), b(racer, 1);
  int failures = 0;
  for (int r = 0; r < kRounds; ++r) {
    Context ctx = Context::new_root();
    ctx.add_value("kept", text("yes"));
    handles[0] = Context::freeze(std::move(ctx));
    // These are the only two references, as ctx was moved from and the main thread keeps no
    // handle. A third would make both unfreeze calls fail.
    handles[1] = handles[0];
    // Clearing is possible here because both racers have finished the last round and are waiting
    // for the next one.
    results[0].reset();
    results[1].reset();
    // This must follow the setup above: the release store makes the new handles visible to a racer
    // that reads this round number.
    round.store(r, std::memory_order_release);
    while (done.load(std::memory_order_acquire) < 2 * (r + 1)) std::this_thread::yield();
    const int won = int(results[0]->has_value()) + int(results[1]->has_value());
    if (won != 1) {
      // Failures are counted and checked after the joins. Returning from the test here would
      // destroy threads that can still be joined, which ends the process. Moving on to the next
      // round also avoids using a winner that may not exist.
      ++failures;
      continue;
    }
    const auto& winner = results[0]->has_value() ? *results[0] : *results[1];
    EXPECT_EQ(text_of(winner->lookup_value("kept")), "'yes'");
  }
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
}

TEST(Context, HandlesAreSharedWithChildren) {
  Context root = Context::new_root();
  EXPECT_EQ(root.capabilities(), cnf::Capabilities::default_capabilities());
  EXPECT_NE(root.index_caches(), nullptr);
  // Each new root gets index caches of its own. They are shared down a chain, as checked below,
  // but not between separate roots.
  EXPECT_NE(root.index_caches(), Context::new_root().index_caches());
  EXPECT_FALSE(root.has_transaction());
  auto tx = root.transaction_handle();
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().message(),
            "The database encountered unreachable logic: The context was not associated with a transaction");

  cnf::Capabilities caps;
  caps.guest_access = true;
  root.replace_capabilities(std::make_shared<const cnf::Capabilities>(caps));
  root.set_temporary_directory(std::make_shared<const std::string>("/tmp/x"));
  auto parent = Context::freeze(std::move(root));
  Context child = Context::new_child(parent);
  EXPECT_EQ(child.capabilities_handle(), parent->capabilities_handle());
  EXPECT_EQ(child.index_caches(), parent->index_caches());
  EXPECT_EQ(child.temporary_directory(), parent->temporary_directory());
  // The cancellation flag is the exception among the handles: a child has its own, so cancelling
  // it does not mark the parent.
  EXPECT_NE(child.cancellation(), parent->cancellation());
  EXPECT_FALSE(child.cancellation()->load());
}

TEST(Context, NotificationSendersAreClonesOfOneChannel) {
  auto channel = platform::make_channel<Notification>(4);
  Context root = Context::new_root();
  EXPECT_FALSE(root.has_notification_sender());
  EXPECT_FALSE(root.notification_sender());
  root.replace_notification_sender(&channel.sender);
  channel.sender = NotificationSender();  // the context's clone keeps the channel open
  auto parent = Context::freeze(std::move(root));
  Context child = Context::new_child(parent);
  ASSERT_TRUE(child.has_notification_sender());
  {
    // The sender lives in its own block so that this clone is gone before the end of the test. If
    // it stayed, the channel could not be seen to close.
    auto sender = child.notification_sender();
    ASSERT_TRUE(sender);
    Notification n;
    n.action = NotificationAction::Delete;
    ASSERT_TRUE(sender->send(std::move(n)));
  }
  auto got = channel.receiver.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->action, NotificationAction::Delete);
  EXPECT_EQ(notification_action_text(got->action), "DELETE");

  // This removes the sender from the child alone. The parent's clone remains, so the channel stays
  // open even after the test drops its own parent handle.
  child.replace_notification_sender(nullptr);
  EXPECT_FALSE(child.has_notification_sender());
  parent.reset();
  EXPECT_EQ(channel.receiver.try_recv().error(), platform::RecvError::empty);  // the child's parent link holds it
  // Assigning a new root releases the child's link to its old parent, and with it the last sender,
  // so the receiver now reports closed instead of empty.
  child = Context::new_root();
  EXPECT_EQ(channel.receiver.try_recv().error(), platform::RecvError::closed);
}

TEST(Context, FunctionCapabilityDecisionsAreLogged) {
  // The capture has to exist before the first decision is made in order to record its log lines.
  qlr::test::TraceCapture capture;
  Context ctx = Context::new_root();
  cnf::Capabilities caps;
  // Only the deny side is set. That string::len still passes shows that the allow side of a new
  // Capabilities already lets it through.
  caps.deny_funcs = cnf::Targets<cnf::FuncTarget>::some({cnf::FuncTarget{"http", std::nullopt}});
  ctx.replace_capabilities(std::make_shared<const cnf::Capabilities>(caps));

  EXPECT_TRUE(ctx.allows_function("string::len"));
  EXPECT_TRUE(capture.saw("TRACE", "Capabilities allowed function execution, target: 'string::len'"));

  // A denial is both returned as an error to the caller and logged as a warning, while an allowed
  // call leaves only a trace line.
  auto denied = ctx.allows_function("http::get");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code(), ErrorCode::FunctionNotAllowed);
  EXPECT_EQ(denied.error().message(), "Function 'http::get' is not allowed to be executed");
  EXPECT_TRUE(capture.saw("WARN", "Capabilities denied function execution attempt, target: 'http::get'"));
}

}  // namespace
}  // namespace qlr::engine::dbs
