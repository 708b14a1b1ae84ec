#include "kv/store.h"
#include "kv/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(QLR_WITH_MIMALLOC)
#include <mimalloc.h>
#endif

#include "kv/compaction_restore.h"
#include "kv/manifest.h"
#include "kv/record.h"

namespace qlr::kv {

struct StoreOpener {
  static KvResult<std::shared_ptr<StoreCore>> open(Options opts);
};

namespace {

// Cuts a manifest segment back to its last whole frame so that the frame
// appended next is not swallowed by a torn one.
KvResult<void> trim_manifest(std::unique_ptr<Aol>& manifest, const std::string& store_dir, uint64_t at) {
  const std::string path = manifest->active_segment()->file_path();
  const uint64_t header = manifest->active_segment()->header_offset();
  manifest.reset();
  if (::truncate(path.c_str(), static_cast<off_t>(header + at)) != 0)
    return fail(StoreError::io(SystemError::from_errno(errno)));
  manifest = QLR_TRY(open_manifest_log(store_dir));
  return {};
}

// The log's last segment, found cut inside its header, was started over: a
// repair like any other to callers that must account for every byte.
KvResult<RepairReport> header_cut_report(const std::string& clog_dir, uint64_t segment_id, uint64_t length) {
  auto segments = read_segments_from_directory(clog_dir);
  if (!segments) return fail(StoreError(segments.error()));
  console_line(ConsoleStream::Err, "Restarting segment cut inside its header: " + std::to_string(segment_id) +
                                       " (" + std::to_string(length) + " bytes)");
  RepairReport r;
  r.segment_id = segment_id;
  r.damage = "segment header cut short at " + std::to_string(length) + " bytes";
  r.bytes_removed = length;
  r.cut_off_at_end = true;
  r.header_cut = true;
  r.sole_segment = segments->size() == 1;
  return r;
}

}  // namespace

namespace {

// The records read so far of the commit being replayed.
struct PendingCommit {
  struct Op {
    std::string key;
    bool remove = false;
    IndexValue value;
    uint64_t ts = 0;
  };
  uint64_t id = 0;
  uint64_t segment_id = 0;
  std::vector<Op> ops;

  KvResult<void> apply(const Options& opts, IndexTree& tree, uint64_t& highest) {
    for (auto& op : ops) {
      if (op.remove) {
        tree.remove(op.key);
        continue;
      }
      if (auto r = tree.insert(op.key, std::move(op.value), id, op.ts, false, !opts.keep_versions); !r)
        return fail(StoreError::index(r.error()));
    }
    if (!ops.empty()) highest = std::max(highest, id);
    ops.clear();
    return {};
  }
};

}  // namespace

KvResult<ReplayOutcome> replay_commit_log(const Options& opts, Aol& clog, IndexTree& tree) {
  auto refs = read_segments_from_directory(clog.dir());
  if (!refs) return fail(StoreError(refs.error()));
  auto stream = MultiSegmentReader::create(std::move(*refs));
  if (!stream) return fail(StoreError(stream.error()));
  RecordReader reader(std::move(*stream));
  Record rec;
  tree.begin_batch();
  struct EndBatch {
    IndexTree& t;
    ~EndBatch() { t.end_batch(); }
  } end_batch{tree};
  ReplayOutcome out;
  PendingCommit pending;
  for (;;) {
    rec.reset();
    auto decoded = rec.decode(reader);
    if (!decoded) {
      const StoreError& e = decoded.error();
      if (e.is_log(LogError::Kind::Eof)) {
        QLR_TRY_VOID(pending.apply(opts, tree, out.highest_id));
        return out;
      }
      if (!e.is_log(LogError::Kind::Corruption)) return fail(e);
      const CorruptionError& c = e.log().corruption_error();
      console_line(ConsoleStream::Err, "Corruption error: " + c.debug());
      console_line(ConsoleStream::Err, "Repairing corrupted segment with id: " + std::to_string(c.segment_id) +
                                           " and offset: " + std::to_string(c.offset));
      RepairReport report = QLR_TRY(repair_last_segment(clog, c.segment_id, c.offset));
      const bool cut = report.partial_commit_records > 0 && pending.id == report.partial_commit_id &&
                       pending.segment_id == report.segment_id;
      if (!cut) QLR_TRY_VOID(pending.apply(opts, tree, out.highest_id));
      out.repair = std::move(report);
      return out;
    }
    const auto [segment_id, value_offset] = *decoded;
    // A commit is one append into one segment; a new id or segment starts the next.
    if (rec.id != pending.id || segment_id != pending.segment_id) {
      QLR_TRY_VOID(pending.apply(opts, tree, out.highest_id));
      pending.id = rec.id;
      pending.segment_id = segment_id;
    }
    PendingCommit::Op op;
    op.key = rec.key;
    op.ts = rec.ts;
    if (rec.metadata && (rec.metadata->contains(EntryMetadata::kCleared) ||
                         (rec.metadata->is_deleted() && !opts.keep_versions))) {
      op.remove = true;
      pending.ops.push_back(std::move(op));
      continue;
    }
    IndexValue& v = op.value;
    v.metadata = rec.metadata;
    v.logged = true;
    v.segment_id = segment_id;
    v.offset = value_offset;
    v.length = rec.value_len;
    if (rec.value_len <= opts.max_value_threshold) {
      v.has_inline = true;
      v.value = rec.value;
    }
    pending.ops.push_back(std::move(op));
  }
}

std::optional<bool> holds_freed_pages() {
#if defined(QLR_WITH_MIMALLOC)
  return mi_option_get(mi_option_decommit_delay) >= kFreedPageHoldMs;
#else
  return std::nullopt;
#endif
}

namespace {
// Freed pages go back to the system only after a second unused, not the
// allocator's default 25 ms: each commit frees about as many pages as the
// next one takes (write sets, replaced values, encoded nodes), and every
// page handed back in between was faulted in again. Set once per process
// when a store opens; MIMALLOC_DECOMMIT_DELAY in the environment stands.
void apply_freed_page_hold() {
#if defined(QLR_WITH_MIMALLOC)
  static std::once_flag once;
  std::call_once(once, [] {
    if (!std::getenv("MIMALLOC_DECOMMIT_DELAY")) mi_option_set(mi_option_decommit_delay, kFreedPageHoldMs);
  });
#endif
}
}  // namespace

KvResult<std::shared_ptr<StoreCore>> StoreOpener::open(Options opts) {
  if (opts.hold_freed_pages) apply_freed_page_hold();
  std::shared_ptr<StoreCore> core(new StoreCore());
  IndexTree tree;
  std::optional<RepairReport> repair;
  uint64_t highest_id = 0;
  if (opts.persistent) {
    auto manifest = QLR_TRY(open_manifest_log(opts.dir));
    std::vector<ManifestChange> changes;
    if (manifest->offset() > 0) {
      auto loaded = QLR_TRY(load_manifest_log(opts.dir));
      if (loaded.torn_frame_at) QLR_TRY_VOID(trim_manifest(manifest, opts.dir, *loaded.torn_frame_at));
      changes = std::move(loaded.changes);
    }
    if (opts.max_compaction_segment_size < opts.max_segment_size)
      return fail(StoreError(StoreError::Kind::CompactionSegmentSizeTooSmall));
    const Options* last = nullptr;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
      if (it->kind == ManifestChange::Kind::Options) {
        last = &it->options;
        break;
      }
    if (!last || !last->same_as(opts)) {
      Manifest m;
      m.changes.push_back(ManifestChange::of_options(opts));
      if (auto r = manifest->append(m.to_frame()); !r) return fail(StoreError(r.error()));
    }

    const std::string clog_dir = join_path(opts.dir, "clog");
    if (auto r = restore_repair_files(clog_dir, "clog"); !r) return fail(StoreError::io(r.error()));
    // Restored before the log opens, so the open log is the installed one.
    QLR_TRY_VOID(restore_from_compaction(opts.dir));
    auto clog = Aol::open(clog_dir, LogOptions::commit_log(opts.max_segment_size));
    if (!clog) return fail(StoreError(clog.error()));
    std::shared_ptr<Aol> shared_clog = std::move(*clog);
    if (auto cut = shared_clog->active_segment()->header_cut_bytes())
      repair = QLR_TRY(header_cut_report(clog_dir, shared_clog->active_segment_id(), *cut));
    if (shared_clog->offset() > 0) {
      ReplayOutcome replayed = QLR_TRY(replay_commit_log(opts, *shared_clog, tree));
      if (replayed.repair) repair = std::move(replayed.repair);
      highest_id = replayed.highest_id;
    }
    core->manifest = std::move(manifest);
    core->clog = std::move(shared_clog);
  }
  core->oracle.kind = opts.isolation_level;
  // Removals raise no tree version, yet their transaction ids are in the log:
  // reusing one would mix two commits under one version.
  core->oracle.counter = std::max(tree.version(), highest_id) + 1;
  core->value_cache.set_capacity(opts.max_value_cache_size);
  core->index = std::move(tree);
  core->repair = std::move(repair);
  core->opts = std::move(opts);
  return core;
}

KvResult<std::shared_ptr<StoreCore>> StoreCore::open(Options opts) { return StoreOpener::open(std::move(opts)); }

KvResult<Store> Store::open(Options opts) {
  Store s;
  s.core_ = QLR_TRY(StoreCore::open(std::move(opts)));
  s.is_closed_ = std::make_unique<std::atomic<bool>>(false);
  return s;
}

KvResult<void> Store::close() {
  if (*is_closed_) return {};
  QLR_TRY_VOID(core_->close());
  *is_closed_ = true;
  return {};
}

KvResult<StoreTransaction> Store::begin(TransactionMode mode) { return StoreTransaction::create(core_, mode); }

}  // namespace qlr::kv
