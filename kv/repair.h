// Segment repair: rewriting a damaged last commit-log segment so it ends
// with its last intact record, and putting back a segment an interrupted
// repair had set aside.
#pragma once

#include <cstdint>
#include <string>

#include "kv/aol.h"
#include "kv/error.h"

namespace qlr::kv {

// What a repair removed. A recovery that lost records is not a success for
// callers that must carry every record, so they get the exact account.
struct RepairReport {
  uint64_t segment_id = 0;
  uint64_t damage_offset = 0;  // record-region offset of the damaged record + 4
  std::string damage;          // the corruption's display text
  uint64_t records_kept = 0;   // intact records kept in the repaired segment
  uint64_t bytes_kept = 0;     // record-region bytes kept
  uint64_t bytes_removed = 0;  // record-region bytes cut off: a cut commit's head, the damage, all after it
  // The damaged record ran into the end of the log: the last append was cut
  // short. Otherwise bytes that failed their checks were followed by more
  // data, and committed records may be among what was removed.
  bool cut_off_at_end = false;
  // Records of one commit share its transaction id and are appended at once,
  // so the intact records just before the damage that carry the damaged
  // record's id are the head of a commit whose tail was lost: they are
  // removed too, and counted here.
  uint64_t partial_commit_records = 0;
  uint64_t partial_commit_id = 0;
  // The log carries no commit length or end mark: when the damaged record's
  // id could not be read (or cannot be trusted), whether the last kept
  // commit is whole cannot be told, and it is kept as it is.
  bool last_commit_may_be_partial = false;
  // The last segment broke off inside its header and was started over
  // empty: a header is flushed before any record is appended, so a crash
  // while the segment was made leaves this, and so does a file cut short
  // later. `bytes_removed` is then the length of the file as found, header
  // bytes included; `damage_offset` is 0.
  bool header_cut = false;
  // With `header_cut`: no other segment is left, so the log holds nothing.
  bool sole_segment = false;
};

// Repairs segment `id` of `log` at `damage_offset`. Fails with
// MismatchedSegmentID when `id` is not the log's last segment.
KvResult<RepairReport> repair_last_segment(Aol& log, uint64_t id, uint64_t damage_offset);

// Puts every "<id>.repair" file of `dir` back as "<id>.<extension>".
Result<void, SystemError> restore_repair_files(const std::string& dir, const std::string& extension);

}  // namespace qlr::kv
