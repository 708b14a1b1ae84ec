/*
 * Encodes manifest changes behind revision numbers, frames a Manifest with its length, and reads
 * the manifest log back into one flat list of changes. Writing goes from the Manifest through its
 * changes to the options or segment id they carry; loading takes the same path backwards, frame by
 * frame. The encoding holds no field names, so each serializer and its deserializer must keep the
 * same order.
 */
#include "kv/manifest.h"

#include "kv/bytes.h"
#include "kv/record.h"

namespace qlr::kv {

ManifestChange ManifestChange::of_options(Options o) {
  ManifestChange c;
  c.kind = Kind::Options;
  c.options = std::move(o);
  return c;
}

ManifestChange ManifestChange::compacted(uint64_t id) {
  ManifestChange c;
  c.kind = Kind::CompactedSegmentId;
  c.segment_id = id;
  return c;
}

// The enum's numbers are the stored discriminants and thus part of the log format. Compacted
// segment 7 is written as 1, 1, 7: revision, kind, id.
void ManifestChange::serialize_revisioned(RevWriter& out) const {
  out.uint(1);
  out.uint(static_cast<uint64_t>(kind));
  if (kind == Kind::Options) options.serialize_revisioned(out);
  else out.uint(segment_id);
}

Result<ManifestChange, std::string> ManifestChange::deserialize_revisioned(RevReader& in) {
  uint64_t rev = QLR_TRY(in.uint(0xFFFF));
  if (rev != 1) return fail(invalid_revision_text(rev, "ManifestChangeType"));
  uint64_t index = QLR_TRY(in.uint(0xFFFFFFFF));
  if (index == 0) return of_options(QLR_TRY(Options::deserialize_revisioned(in)));
  if (index == 1) return compacted(QLR_TRY(in.uint()));
  return fail(invalid_discriminant_text(index, "ManifestChangeType", rev));
}

void Manifest::serialize_revisioned(RevWriter& out) const {
  out.uint(1);
  out.uint(changes.size());
  for (const auto& c : changes) c.serialize_revisioned(out);
}

Result<Manifest, std::string> Manifest::deserialize_revisioned(RevReader& in) {
  uint64_t rev = QLR_TRY(in.uint(0xFFFF));
  if (rev != 1) return fail(invalid_revision_text(rev, "Manifest"));
  // The count comes from the input, so nothing is reserved from it: the list grows one change at a
  // time and the first failed read ends the loop, however large the count.
  uint64_t count = QLR_TRY(in.uint());
  Manifest m;
  for (uint64_t i = 0; i < count; ++i) m.changes.push_back(QLR_TRY(ManifestChange::deserialize_revisioned(in)));
  return m;
}

// The body is encoded first because its size goes in front. A body of 300 bytes gets the prefix 00
// 00 01 2C, making a frame of 304.
std::string Manifest::to_frame() const {
  RevWriter w;
  serialize_revisioned(w);
  std::string frame;
  put_be32(frame, static_cast<uint32_t>(w.bytes().size()));
  return frame + w.bytes();
}

KvResult<std::unique_ptr<Aol>> open_manifest_log(const std::string& store_dir) {
  auto log = Aol::open(join_path(store_dir, "manifest"), LogOptions::manifest_log());
  if (!log) return fail(StoreError(log.error()));
  return std::move(*log);
}

KvResult<LoadedManifest> load_manifest_log(const std::string& store_dir) {
  auto refs = read_segments_from_directory(join_path(store_dir, "manifest"));
  if (!refs) return fail(StoreError(refs.error()));
  // Must be read before `refs` is moved into the stream below.
  uint64_t last_id = refs->empty() ? 0 : refs->back().id;
  auto stream = MultiSegmentReader::create(std::move(*refs));
  if (!stream) return fail(StoreError(stream.error()));
  RecordReader reader(std::move(*stream));
  LoadedManifest out;
  out.last_segment_id = last_id;
  for (;;) {
    // A frame lies whole in one segment; one cut short at the end of the last
    // segment is a crash's leftover, at the end of an earlier one it is damage.
    QLR_TRY_VOID(reader.begin_unit());
    uint64_t frame_seg = reader.current_segment_id();
    uint64_t frame_at = reader.offset();
    uint64_t total_at = reader.total_delivered();
    auto len = reader.read_u32();
    if (!len) {
      if (!len.error().is_log(LogError::Kind::Eof)) return fail(len.error());
      // Not one byte of the length arrived, so the log ended between two frames. With two of the
      // four bytes delivered the totals differ, and the frame counts as cut short.
      if (reader.total_delivered() == total_at) return out;
      // A length cut short in the last segment is left behind by a crash too.
      if (frame_seg != last_id) return fail(len.error());
      out.torn_frame_at = frame_at;
      return out;
    }
    auto body = reader.read_bytes(*len);
    if (!body) {
      if (body.error().is_log(LogError::Kind::Eof) && frame_seg == last_id) {
        out.torn_frame_at = frame_at;
        return out;
      }
      return fail(body.error());
    }
    reader.end_unit();
    RevReader in(*body);
    auto m = Manifest::deserialize_revisioned(in);
    // A frame that is whole but does not decode is an error even in the last segment; the crash
    // allowance covers only frames the log's end cuts short.
    if (!m) return fail(StoreError::with_text(StoreError::Kind::RevisionError, m.error()));
    for (auto& c : m->changes) out.changes.push_back(std::move(c));
  }
}

// Drops the torn-frame position, so the caller cannot tell a cut log from one that ended cleanly;
// load_manifest_log can.
KvResult<std::vector<ManifestChange>> load_manifest(const std::string& store_dir) {
  auto loaded = QLR_TRY(load_manifest_log(store_dir));
  return std::move(loaded.changes);
}

}  // namespace qlr::kv
