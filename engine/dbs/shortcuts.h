// Optimizations that take a shorter way to an answer the long way also
// gives: skipped pipeline steps, plan and index-read shortcuts, reused
// verdicts and reads, memos that must be invalidated. All are on in every
// product setting. A datastore holds one set (KvDatastore::set_shortcuts_for_tests)
// and hands a copy to each query context and transaction it makes, so tests
// can run the same queries the long way and expect the same output.
#pragma once

#include <cstdint>

namespace qlr::engine::dbs {

enum class Shortcut : uint16_t {
  // Documents that skip pipeline steps with nothing to do, rows handed on
  // without the generic result path.
  RowPipeline = 1u << 0,
  // Checks left out where the record or statement shows they cannot fail.
  SkippedChecks = 1u << 1,
  // Plan-level shortcuts: single-record gets, folded clause chains, lookups
  // answered without building the general iterator.
  PlanShortcuts = 1u << 2,
  // Index reads that take entries, keys or runs in a narrower way than the
  // generic range read.
  IndexReads = 1u << 3,
  // Full-text scoring shortcuts: kept scores, shared frequency reads,
  // bounded walks of the ranked lists.
  Ranking = 1u << 4,
  // Memos and caches that a change must invalidate.
  Caches = 1u << 5,
  // Verdicts, openings and snapshots reused from an earlier step or record.
  ReusedReads = 1u << 6,
  // Nearest-neighbour search shortcuts (shared operands, kept verdicts).
  VectorSearch = 1u << 7,
  // Expression evaluation shortcuts (kept arguments, calls, parameters).
  Evaluation = 1u << 8,
  // The memory store's rewritten statement texts and direct row forms.
  StoreRewrites = 1u << 9,
};

class Shortcuts {
 public:
  constexpr Shortcuts() = default;
  [[nodiscard]] static constexpr Shortcuts all_on() { return Shortcuts(); }
  [[nodiscard]] static constexpr Shortcuts all_off() { return Shortcuts(kAll); }
  [[nodiscard]] static constexpr Shortcuts from_bits(uint16_t off) { return Shortcuts(off & kAll); }

  [[nodiscard]] constexpr bool on(Shortcut s) const { return (off_ & static_cast<uint16_t>(s)) == 0; }
  [[nodiscard]] constexpr Shortcuts without(Shortcut s) const {
    return Shortcuts(off_ | static_cast<uint16_t>(s));
  }
  [[nodiscard]] constexpr uint16_t off_bits() const { return off_; }
  friend constexpr bool operator==(Shortcuts, Shortcuts) = default;

 private:
  static constexpr uint16_t kAll = (1u << 10) - 1;
  constexpr explicit Shortcuts(uint16_t off) : off_(off) {}
  uint16_t off_ = 0;
};

}  // namespace qlr::engine::dbs
