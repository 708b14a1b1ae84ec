/*
 * Keeps a log as numbered append-only files, each a length-prefixed header map followed by raw
 * record bytes, and reads a run of them back as a stream. Opening a segment either writes and
 * flushes a new header or checks the one found against the options; appended bytes become durable
 * with a later sync or close. Offsets exchanged with callers count from the end of the header, so
 * the header's length is added at each file access. The directory listing gives segments in id
 * order, and the multi-segment reader opens them one at a time, moving on when the current file is
 * used up.
 */
#include "kv/segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "kv/bytes.h"

namespace qlr::kv {

namespace {

// Headers are a few hundred bytes; a larger announced length is damage,
// refused before allocating a buffer of that size.
constexpr uint32_t kMaxHeaderLength = 1u << 20;
constexpr size_t kReadBufferSize = 32768;

LogError invalid_data(const char* text) { return LogError::io(IoKind::InvalidData, text); }

}  // namespace

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Uses lstat, so a dangling symbolic link counts as existing.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates the missing folders from the outermost in: "a/b" tries "a", then "a/b". For an absolute
// path the first piece is empty and is skipped.
Result<void, SystemError> create_dir_all(const std::string& dir, unsigned mode) {
  if (dir.empty()) return {};
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) == 0) {
      // A new folder's entry lasts through a power cut only once the folder
      // holding it is flushed; without this, a new store's logs, synced
      // commit after commit, could vanish with the folders around them.
      const size_t slash = partial.find_last_of('/');
      QLR_TRY_VOID(sync_dir(slash == std::string::npos ? "." : slash == 0 ? "/" : partial.substr(0, slash)));
    } else if (errno != EEXIST) {
      return fail(SystemError::from_errno(errno));
    }
  }
  // mkdir also reports EEXIST for a plain file, so the full path is checked to be a folder. stat
  // follows links, which lets a link to a folder pass.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return fail(SystemError::from_errno(errno));
  if (!S_ISDIR(st.st_mode)) return fail(SystemError::from_errno(ENOTDIR));
  return {};
}

// Twenty digits hold the largest 64-bit id, so names sort in id order as plain text. Id 7 with
// extension "clog" gives "00000000000000000007.clog".
std::string format_segment_file_name(uint64_t id, const std::optional<std::string>& extension) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%020llu", static_cast<unsigned long long>(id));
  std::string name = buf;
  if (extension) name += "." + *extension;
  return name;
}

// Accepts digits with at most one dot after them: "7.clog" gives 7 and "clog", "7" gives no
// extension, and "7.a.b" is refused. The zero padding is not required.
Result<std::pair<uint64_t, std::optional<std::string>>, LogError> parse_segment_file_name(
    std::string_view name) {
  auto bad = [] { return LogError::io(IoKind::InvalidInput, "Invalid segment name format"); };
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 2) return fail(bad());
  std::string_view digits = parts[0];
  // from_chars does not take a leading plus sign, so it is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail(bad());
  uint64_t id = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The error code catches an id too large for 64 bits; the pointer test catches trailing
  // characters, as in "12x".
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return fail(bad());
  std::optional<std::string> ext;
  if (parts.size() == 2) ext = std::string(parts[1]);
  return std::pair{id, ext};
}

// Reads a big-endian count, then that many key and value pairs, each string behind its own 4-byte
// length. Bytes after the last pair are ignored, and a repeated key keeps its last value. A
// damaged, huge count costs no allocation up front: the loop fails at the first string that does
// not fit.
Result<SegmentMetadata, LogError> SegmentMetadata::parse(std::string_view bytes) {
  SegmentMetadata m;
  auto truncated = [] { return invalid_data("Truncated segment header"); };
  if (bytes.size() < 4) return fail(truncated());
  uint32_t count = get_be32(bytes.data());
  size_t pos = 4;
  auto take = [&](std::string& out) -> bool {
    // pos stays within the buffer, so the subtraction cannot wrap, whereas pos + len might on a
    // narrow size_t.
    if (bytes.size() - pos < 4) return false;
    uint32_t len = get_be32(bytes.data() + pos);
    pos += 4;
    if (bytes.size() - pos < len) return false;
    out.assign(bytes.data() + pos, len);
    pos += len;
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!take(key) || !take(value)) return fail(truncated());
    m.put(key, std::move(value));
  }
  return m;
}

// Replacing a value keeps the entry's place, and new keys go last. This order shows in to_bytes,
// whose output is compared byte for byte when a segment is reopened.
void SegmentMetadata::put(const std::string& key, std::string value) {
  for (auto& [k, v] : entries_)
    if (k == key) {
      v = std::move(value);
      return;
    }
  entries_.emplace_back(key, std::move(value));
}

void SegmentMetadata::put_u64(const std::string& key, uint64_t value) {
  std::string b;
  put_be64(b, value);
  put(key, std::move(b));
}

// The pointer refers into this object, so use it before the entries change; null means the key is
// absent.
const std::string* SegmentMetadata::get(const std::string& key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

Result<uint64_t, LogError> SegmentMetadata::get_u64(const std::string& key) const {
  const std::string* v = get(key);
  if (!v) return fail(LogError::io(IoKind::NotFound, "Key not found"));
  if (v->size() != 8) return fail(invalid_data("Failed to convert bytes to u64"));
  return get_be64(v->data());
}

// Writes the layout that parse reads. The entry "magic" with its 8-byte value takes 4 + 5 + 4 + 8
// = 21 bytes.
std::string SegmentMetadata::to_bytes() const {
  std::string out;
  put_be32(out, static_cast<uint32_t>(entries_.size()));
  for (const auto& [k, v] : entries_) {
    put_be32(out, static_cast<uint32_t>(k.size()));
    out += k;
    put_be32(out, static_cast<uint32_t>(v.size()));
    out += v;
  }
  return out;
}

LogOptions LogOptions::commit_log(uint64_t max_segment_size) {
  LogOptions o;
  o.file_extension = "clog";
  o.max_file_size = max_segment_size;
  return o;
}

LogOptions LogOptions::manifest_log() {
  LogOptions o;
  o.file_extension = "manifest";
  o.max_file_size = 20971520;
  return o;
}

Result<void, LogError> validate_segment_header(const SegmentMetadata& header) {
  uint64_t magic = QLR_TRY(header.get_u64("magic"));
  uint64_t version = QLR_TRY(header.get_u64("version"));
  if (magic != kSegmentMagic || version != kSegmentVersion) return fail(invalid_data("Invalid header data"));
  return {};
}

// Compares the id stored inside the file with the one expected from its name, so a segment file
// renamed to another id is refused.
Result<void, LogError> check_segment_id(const SegmentMetadata& header, uint64_t expected) {
  uint64_t id = QLR_TRY(header.get_u64("segment_id"));
  if (id != expected) return fail(invalid_data("Invalid segment ID"));
  return {};
}

// Checks an existing header against the options of this open. The stored max_file_size is not
// compared, so the size limit may differ from one open to the next.
Result<void, LogError> read_segment_metadata(const SegmentMetadata& header, uint64_t id,
                                             const LogOptions& opts) {
  QLR_TRY_VOID(validate_segment_header(header));
  QLR_TRY_VOID(check_segment_id(header, id));
  uint64_t format = QLR_TRY(header.get_u64("compression_format"));
  uint64_t level = QLR_TRY(header.get_u64("compression_level"));
  if (opts.compression_format && format != 0) return fail(invalid_data("Invalid compression format"));
  if (opts.compression_level && level != 0) return fail(invalid_data("Invalid compression level"));
  const std::string* extra = header.get("additional_metadata");
  // Extra metadata must be present on both sides or on neither. When present, its bytes must match
  // exactly, including the order of entries.
  if (bool(extra) != bool(opts.metadata)) return fail(invalid_data("Invalid metadata"));
  if (extra && *extra != opts.metadata->to_bytes()) return fail(invalid_data("Corrupted metadata"));
  return {};
}

// Returns the map without its 4-byte length prefix, which is why callers add 4 to get the start of
// the records.
Result<std::string, LogError> read_file_header(int fd) {
  char len_buf[4];
  if (auto r = pread_exact(fd, len_buf, 4, 0); !r) return fail(LogError::io(r.error()));
  uint32_t len = get_be32(len_buf);
  if (len > kMaxHeaderLength) return fail(invalid_data("Invalid header data"));
  std::string header(len, '\0');
  if (auto r = pread_exact(fd, header.data(), len, 4); !r) return fail(LogError::io(r.error()));
  return header;
}

namespace {

// The prefix counts the map alone. Without extra metadata the six entries and the count take 170
// bytes, so records start at offset 174.
std::string fresh_header(uint64_t id, const LogOptions& opts) {
  SegmentMetadata m;
  m.put_u64("magic", kSegmentMagic);
  m.put_u64("version", kSegmentVersion);
  m.put_u64("segment_id", id);
  m.put_u64("compression_format", 0);
  m.put_u64("compression_level", 0);
  m.put_u64("max_file_size", opts.max_file_size);
  if (opts.metadata) m.put("additional_metadata", opts.metadata->to_bytes());
  std::string body = m.to_bytes();
  std::string out;
  put_be32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// True for what a crash while the segment was being created leaves behind:
// nothing, zeros, or fewer bytes than the announced header that break off
// inside its map. A map whose entries are all whole with bytes after them
// means the length field itself is damaged in front of records: that file is
// damage to report, never a leftover to start over (which would wipe it).
bool header_incomplete(int fd, uint64_t size) {
  if (size < 4) return true;
  char len_buf[4];
  // A failed read answers false, because true makes the caller empty the file.
  if (!pread_exact(fd, len_buf, 4, 0)) return false;
  const uint32_t announced = get_be32(len_buf);
  // With 170 announced, a file of 174 bytes or more stops here, while one of 100 bytes goes on to
  // the walk through its map.
  if (announced != 0 && size >= 4 + uint64_t(announced)) return false;  // the common, whole case
  if (size > 4 + uint64_t(kMaxHeaderLength)) return false;
  std::string bytes(size, '\0');
  if (!pread_exact(fd, bytes.data(), size, 0)) return false;
  if (bytes.find_first_not_of('\0') == std::string::npos) return true;
  // A zero length followed by other non-zero bytes is not a cut-off write, so the file is left as
  // it is.
  if (announced == 0) return false;
  std::string_view map = std::string_view(bytes).substr(4);
  if (map.size() < 4) return true;
  const uint32_t count = get_be32(map.data());
  size_t pos = 4;
  // Each entry is two strings, a key and a value. The count is widened first, since doubling it
  // could overflow 32 bits.
  for (uint64_t i = 0; i < 2 * uint64_t(count); ++i) {
    if (map.size() - pos < 4) return true;
    const uint32_t len = get_be32(map.data() + pos);
    pos += 4;
    if (map.size() - pos < len) return true;
    pos += len;
  }
  return false;
}

}  // namespace

// Opens segment `id` in `dir`; a writer creates it when missing, while a read-only open then
// fails. Only a writer starts a broken-off header over; a read-only open reports it as an error.
// The writer is opened before the reader because the reader's open does not create the file.
Result<std::unique_ptr<Segment>, LogError> Segment::open(const std::string& dir, uint64_t id,
                                                        const LogOptions& opts, bool read_only) {
  if (opts.max_file_size == 0) return fail(LogError::io(IoKind::InvalidInput, "invalid max_file_size"));
  std::unique_ptr<Segment> s(new Segment());
  s->id_ = id;
  s->max_file_size_ = opts.max_file_size;
  s->file_path_ = join_path(dir, format_segment_file_name(id, opts.file_extension));
  struct stat st;
  // Has to be found out before the O_CREAT open below, after which the file is there in either
  // case.
  bool existed = ::stat(s->file_path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  unsigned mode = opts.file_mode.value_or(0644);
  if (!read_only) {
    auto w = open_file(s->file_path_, O_RDWR | O_APPEND | O_CREAT, mode);
    if (!w) return fail(LogError::io(w.error()));
    s->writer_ = std::move(*w);
    if (auto r = sync_fd(s->writer_.get()); !r) return fail(LogError::io(r.error()));
    if (existed) {
      auto size = file_size(s->writer_.get());
      if (!size) return fail(LogError::io(size.error()));
      if (header_incomplete(s->writer_.get(), *size)) {
        // With O_APPEND, the header written below lands at offset 0 only because the file is
        // emptied first. Clearing `existed` then sends this file down the new-segment path.
        if (::ftruncate(s->writer_.get(), 0) != 0) return fail(LogError::io(SystemError::from_errno(errno)));
        s->header_cut_bytes_ = *size;
        existed = false;
      }
    }
  }
  auto rd = open_file(s->file_path_, O_RDONLY);
  if (!rd) return fail(LogError::io(rd.error()));
  s->reader_ = std::move(*rd);
  if (existed) {
    std::string header = QLR_TRY(read_file_header(s->reader_.get()));
    SegmentMetadata meta = QLR_TRY(SegmentMetadata::parse(header));
    QLR_TRY_VOID(read_segment_metadata(meta, id, opts));
    s->header_offset_ = 4 + header.size();
    // A process killed between this file's header flush and its folder's
    // left an entry nobody flushed: the commits appended from now on must
    // not rest on it.
    if (!read_only) {
      if (auto r = sync_dir(dir); !r) return fail(LogError::io(r.error()));
    }
  } else if (!read_only) {
    std::string header = fresh_header(id, opts);
    // The header and then the folder entry are flushed before the segment is handed out, so no
    // record can be appended ahead of a durable header.
    if (auto r = write_all(s->writer_.get(), header); !r) return fail(LogError::io(r.error()));
    if (auto r = sync_fd(s->writer_.get()); !r) return fail(LogError::io(r.error()));
    if (auto r = sync_dir(dir); !r) return fail(LogError::io(r.error()));
    s->header_offset_ = header.size();
  }
  auto size = file_size(s->reader_.get());
  if (!size) return fail(LogError::io(size.error()));
  // Appending resumes after what is already there: a 1174-byte file with a 174-byte header gives
  // 1000.
  s->write_offset_ = *size >= s->header_offset_ ? *size - s->header_offset_ : 0;
  s->size_at_open_ = *size;
  // An empty file cannot be mapped. A failed mapping is not an error, because read_at falls back
  // to reading the file.
  if (read_only && *size > 0) {
    void* m = ::mmap(nullptr, *size, PROT_READ, MAP_SHARED, s->reader_.get(), 0);
    if (m != MAP_FAILED) {
      s->map_ = static_cast<const char*>(m);
      s->map_len_ = *size;
    }
  }
  return s;
}

// A destructor cannot report a failed flush, so callers that need to know must call close first.
Segment::~Segment() {
  if (!closed_ && writer_.valid()) (void)sync_fd(writer_.get());
  if (map_) ::munmap(const_cast<char*>(map_), map_len_);
}

// Returns the offset where the bytes begin: appends of 100 and 50 bytes to an empty segment return
// 0 and 100. Nothing is flushed here.
Result<uint64_t, LogError> Segment::append(std::string_view bytes) {
  if (closed_) return fail(LogError(LogError::Kind::SegmentClosed));
  if (bytes.empty()) return fail(LogError(LogError::Kind::EmptyBuffer));
  if (!writer_.valid()) return fail(LogError::io(IoKind::Other, "Segment opened in read-only mode"));
  // The limit covers record bytes without the header, and filling it exactly is allowed. The test
  // comes before the write, so a refused append leaves the file unchanged.
  if (write_offset_ + bytes.size() > max_file_size_) return fail(LogError(LogError::Kind::RecordTooLarge));
  if (auto r = write_all(writer_.get(), bytes); !r) return fail(LogError::io(r.error()));
  uint64_t at = write_offset_;
  write_offset_ += bytes.size();
  return at;
}

// Reads from the file even when a mapping exists, and may return fewer bytes than asked for near
// the end.
Result<size_t, LogError> Segment::read_file_at(char* buf, size_t n, uint64_t offset) const {
  if (closed_) return fail(LogError::io(IoKind::Other, "Segment is closed"));
  auto r = pread_some(reader_.get(), buf, n, header_offset_ + offset);
  if (!r) return fail(LogError::io(r.error()));
  return *r;
}

Result<size_t, LogError> Segment::read_at(char* buf, size_t n, uint64_t offset) const {
  if (closed_) return fail(LogError::io(IoKind::Other, "Segment is closed"));
  const uint64_t at = header_offset_ + offset;
  // The mapping covers the size at open. A range reaching beyond it is read wholly from the file,
  // where the count returned can be short.
  if (map_ && at + n <= map_len_) {
    std::copy_n(map_ + at, n, buf);
    return n;
  }
  auto r = pread_some(reader_.get(), buf, n, header_offset_ + offset);
  if (!r) return fail(LogError::io(r.error()));
  return *r;
}

// Gives direct access without a copy, or null when the range is not fully mapped, as for a
// writable segment. The pointer is valid until the Segment is destroyed; close leaves the mapping
// in place but stops new pointers from being given out.
const char* Segment::mapped(uint64_t offset, size_t n) const {
  const uint64_t at = header_offset_ + offset;
  if (closed_ || !map_ || at + n > map_len_) return nullptr;
  return map_ + at;
}

Result<void, LogError> Segment::sync() {
  if (closed_) return fail(LogError::io(IoKind::Other, "Segment is closed"));
  if (writer_.valid())
    if (auto r = sync_fd(writer_.get()); !r) return fail(LogError::io(r.error()));
  return {};
}

// The segment counts as closed only once the flush succeeded, so a failed close can be tried
// again. A second close after a successful one fails, because sync refuses a closed segment.
Result<void, LogError> Segment::close() {
  QLR_TRY_VOID(sync());
  closed_ = true;
  return {};
}

// One bad name or header fails the whole listing instead of being skipped, so a gap in the log
// does not go unseen. Extensions are not checked: an "<id>.repair" file would be listed as another
// segment with that id, so restore_repair_files has to run before this.
Result<std::vector<SegmentRef>, LogError> read_segments_from_directory(const std::string& dir) {
  auto listed = list_non_dirs(dir);
  if (!listed) return fail(LogError::io(listed.error()));
  std::vector<std::string> names = std::move(*listed);
  std::vector<SegmentRef> refs;
  for (const auto& name : names) {
    auto [id, ext] = QLR_TRY(parse_segment_file_name(name));
    std::string path = join_path(dir, name);
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return fail(LogError::io(fd.error()));
    std::string header = QLR_TRY(read_file_header(fd->get()));
    SegmentMetadata meta = QLR_TRY(SegmentMetadata::parse(header));
    QLR_TRY_VOID(validate_segment_header(meta));
    QLR_TRY_VOID(check_segment_id(meta, id));
    refs.push_back({path, 4 + header.size(), id});
  }
  // Folder order is arbitrary, and repair_last_segment relies on the last element having the
  // highest id.
  std::sort(refs.begin(), refs.end(), [](const SegmentRef& a, const SegmentRef& b) { return a.id < b.id; });
  return refs;
}

// Opens just the first segment, so a problem with a later file shows up when reading reaches it.
// The list is read in the order given.
Result<MultiSegmentReader, LogError> MultiSegmentReader::create(std::vector<SegmentRef> segments) {
  if (segments.empty()) return fail(LogError::io(IoKind::InvalidInput, "Empty segment list"));
  MultiSegmentReader r;
  r.segments_ = std::move(segments);
  r.buffer_.resize(kReadBufferSize);
  if (auto o = r.open_current(); !o) return fail(LogError::io(o.error()));
  return r;
}

// Starts the current segment from its first record byte and drops buffered data. offset_ restarts
// at 0 for each file, while total_ is left running across them.
Result<void, SystemError> MultiSegmentReader::open_current() {
  const SegmentRef& s = segments_[current_];
  auto fd = open_file(s.file_path, O_RDONLY);
  if (!fd) return fail(fd.error());
  fd_ = std::move(*fd);
  auto size = file_size(fd_.get());
  if (!size) return fail(size.error());
  region_size_ = *size > s.header_offset ? *size - s.header_offset : 0;
  file_pos_ = s.header_offset;
  buf_pos_ = buf_len_ = 0;
  offset_ = 0;
  return {};
}

// Refills only when the buffer is used up, so unread bytes are not overwritten. False means the
// end of the current file; failures are returned as errors.
Result<bool, SystemError> MultiSegmentReader::fill() {
  if (buf_pos_ < buf_len_) return true;
  auto r = pread_some(fd_.get(), buffer_.data(), buffer_.size(), file_pos_);
  if (!r) return fail(r.error());
  if (*r == 0) return false;
  file_pos_ += *r;
  buf_pos_ = 0;
  buf_len_ = *r;
  return true;
}

// Call before each record. It steps over used-up or empty segments, then pins the reader to one
// file so that a record cannot run on into the next. At the end of the last segment it still
// succeeds, and the following read reports the end.
Result<void, SystemError> MultiSegmentReader::begin_unit() {
  pinned_ = false;
  while (!QLR_TRY(fill()) && current_ + 1 < segments_.size()) {
    ++current_;
    QLR_TRY_VOID(open_current());
  }
  pinned_ = true;
  return {};
}

Result<size_t, SystemError> MultiSegmentReader::read(char* buf, size_t n) {
  while (!QLR_TRY(fill())) {
    // While pinned, a record cut short at the end of its file gives an end-of-file error instead
    // of being completed with bytes from the next segment.
    if (pinned_ || current_ + 1 >= segments_.size()) return fail(eof_error());
    ++current_;
    QLR_TRY_VOID(open_current());
  }
  // Hands out what is buffered, which can be less than asked: with 8 bytes left, a request for 20
  // returns 8, and the caller has to ask again for the other 12.
  size_t take = std::min(n, buf_len_ - buf_pos_);
  std::copy_n(buffer_.data() + buf_pos_, take, buf);
  buf_pos_ += take;
  offset_ += take;
  total_ += take;
  return take;
}

}  // namespace qlr::kv
