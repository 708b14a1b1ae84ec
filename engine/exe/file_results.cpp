// The file-backed collector of SELECT ... TEMPFILES: records go to "re"
// ([u64 BE length][stored value] each) with their end offsets in "ix", in a
// directory "VELDRIN" + 6 random characters that is removed with the
// collector. ORDER BY sorts externally over chunk files under "so".
#include "engine/exe/file_results.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <queue>
#include <random>

#include "engine/cnf/settings.h"
#include "engine/doc/results_memory.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/stored/stored_value.h"
#include "platform/random.h"

namespace qlr::engine::exe {

using sql::Value;
using Values = std::vector<Value>;

namespace {

EngineError io_error(const std::string& what) { return EngineError::make(ErrorCode::Io, what); }

// The highest byte goes out first: 258 becomes six zero bytes, then 1 and 2. get_u64 folds them
// back in the same order.
void put_u64(std::ostream& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (56 - 8 * i));
  out.write(b, 8);
}

bool get_u64(std::istream& in, uint64_t& v) {
  unsigned char b[8];
  if (!in.read(reinterpret_cast<char*>(b), 8)) return false;
  v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return true;
}

// Encodes into memory first, because the length has to precede the bytes and a failed encoding
// then leaves the stream untouched. `written` receives the payload size without the 8-byte length.
EngineResult<void> write_value(std::ostream& out, const Value& v, uint64_t* written = nullptr) {
  sql::Sink bytes;
  if (auto r = sql::Stored<Value>::write(v, bytes); !r) return fail(sql::to_engine(r.error()));
  put_u64(out, bytes.size());
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return fail(io_error("cannot write a result record"));
  if (written) *written = bytes.size();
  return {};
}

// The next record, or nothing at the end of the stream.
EngineResult<std::optional<Value>> read_value(std::istream& in) {
  uint64_t n = 0;
  if (!get_u64(in, n)) {
    if (in.eof()) return std::optional<Value>();
    return fail(io_error("cannot read a result record"));
  }
  std::string bytes(n, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(n))) return fail(io_error("truncated result record"));
  sql::Source src(bytes);
  auto v = sql::Stored<Value>::read(src);
  if (!v) return fail(sql::to_engine(v.error()));
  return std::optional<Value>(std::move(*v));
}

}  // namespace

FileResults::FileResults(std::filesystem::path dir, std::ofstream ix, std::ofstream re)
    : dir_(std::move(dir)), ix_(std::move(ix)), re_(std::move(re)) {}

// Closes both streams before deleting their directory; a failed removal is ignored, as a
// destructor cannot report it.
FileResults::~FileResults() {
  ix_.close();
  re_.close();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

EngineResult<std::unique_ptr<FileResults>> FileResults::create(const std::string& temp_dir,
                                                               std::optional<sql::Ordering> order) {
  std::string pattern = (std::filesystem::path(temp_dir) / "VELDRINXXXXXX").string();
  // mkdtemp replaces the six trailing X characters in place, so pattern holds the real path
  // afterwards.
  if (!mkdtemp(pattern.data())) return fail(io_error("cannot create a directory in " + temp_dir));
  std::filesystem::path dir(pattern);
  // Until a FileResults exists no destructor removes the directory, so each failed open has to do
  // it.
  auto cleanup = [&] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
  std::ofstream ix(dir / "ix", std::ios::binary | std::ios::app);
  if (!ix) {
    cleanup();
    return fail(io_error("cannot create " + (dir / "ix").string()));
  }
  std::ofstream re(dir / "re", std::ios::binary | std::ios::app);
  if (!re) {
    ix.close();
    cleanup();
    return fail(io_error("cannot create " + (dir / "re").string()));
  }
  auto out = std::unique_ptr<FileResults>(new FileResults(dir, std::move(ix), std::move(re)));
  out->order_ = std::move(order);
  return out;
}

EngineResult<void> FileResults::push(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                                     const doc::StatementRef&, doc::RecordStrategy, Value&& v) {
  if (!writing_) return fail(EngineError::make(ErrorCode::Internal, "No FileWriter available."));
  uint64_t n = 0;
  // A failed write may leave part of a record behind, so writing stops for good and later pushes
  // are refused.
  if (auto r = write_value(re_, v, &n); !r) {
    writing_ = false;
    return r;
  }
  // Offsets count the 8-byte length too: payloads of 5 and 7 bytes give the end offsets 13 and 28.
  offset_ += n + 8;
  put_u64(ix_, offset_);
  if (!ix_) {
    writing_ = false;
    return fail(io_error("cannot write the result index"));
  }
  ++len_;
  return {};
}

// Only sets a flag; the ordering itself happens in take, once the records are on disk. Without an
// order the flag stays false and take reads in push order.
EngineResult<void> FileResults::sort(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                                     const doc::StatementRef&) {
  sorted_ = order_.has_value();
  return {};
}

void FileResults::start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit) {
  start_ = start;
  limit_ = limit;
}

EngineResult<Values> FileResults::take() {
  // The first take ends writing: buffered bytes must reach the files before they are reopened for
  // reading, and write errors held back by buffering can surface in this flush.
  if (writing_) {
    re_.flush();
    ix_.flush();
    if (!re_ || !ix_) return fail(io_error("cannot flush the result files"));
    re_.close();
    ix_.close();
    writing_ = false;
  }
  const uint64_t count = len_;
  const uint64_t start = start_.value_or(0);
  // Returning here keeps the unsigned subtraction below from wrapping. With 10 records, START 4
  // and LIMIT 3, num is min(3, 6) = 3; without LIMIT it is 6.
  if (count <= start) return Values{};
  uint64_t num = count - start;
  if (limit_) num = std::min<uint64_t>(*limit_, num);
  std::ifstream re(dir_ / "re", std::ios::binary);
  if (!re) return fail(io_error("cannot open the result records"));
  Values out;
  if (!sorted_ || !order_) {
    if (start > 0) {
      // The index holds each record's end offset: the one before START is
      // where START begins.
      std::ifstream ix(dir_ / "ix", std::ios::binary);
      uint64_t at = 0;
      // Index entries are 8 bytes wide. START 2 reads the second entry, at byte 8, which is the
      // end of the second record and so the beginning of the third.
      ix.seekg(static_cast<std::streamoff>(8 * start - 8));
      if (!ix || !get_u64(ix, at)) return fail(io_error("cannot read the result index"));
      re.seekg(static_cast<std::streamoff>(at));
    }
    while (out.size() < num) {
      auto v = QLR_TRY(read_value(re));
      if (!v) break;
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (order_->kind == sql::Ordering::Kind::Random) {
    // A reservoir sample over the whole file; START only lowers the count.
    platform::FastRng rng;
    uint64_t i = 0;
    while (true) {
      auto v = QLR_TRY(read_value(re));
      if (!v) break;
      if (out.size() < num) {
        out.push_back(std::move(*v));
      } else {
        // A record past the first num replaces a slot only if j falls inside the sample: with num
        // 2, the third record has i = 2 and enters when j is 0 or 1.
        const uint64_t j = rng.below(i + 1);
        if (j < out.size()) out[j] = std::move(*v);
      }
      ++i;
    }
    // Sampling leaves surviving early records in the slots of their arrival, so the order has to
    // be randomised separately.
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  }
  return sort_and_take(re, start, num);
}

EngineResult<Values> FileResults::sort_and_take(std::ifstream& re, uint64_t start, uint64_t num) {
  const auto so = dir_ / "so";
  std::error_code ec;
  if (!std::filesystem::create_directory(so, ec))
    return fail(EngineError::make(ErrorCode::Internal, "temporary directory or file not created: " + ec.message()));
  const uint64_t chunk = std::max<uint64_t>(1, cnf::external_sorting_buffer_limit());
  auto less = [&](const Value& a, const Value& b) { return doc::order_compare(*order_, a, b) < 0; };
  // Sorted chunks on disk, then a k-way merge.
  std::vector<std::filesystem::path> chunks;
  Values buffer;
  buffer.reserve(std::min<uint64_t>(chunk, len_));
  auto flush = [&]() -> EngineResult<void> {
    if (buffer.empty()) return {};
    // Stability keeps equal records in push order within a chunk; the merge's tie-break on chunk
    // number extends that across chunks.
    std::stable_sort(buffer.begin(), buffer.end(), less);
    auto path = so / std::to_string(chunks.size());
    std::ofstream out(path, std::ios::binary);
    if (!out) return fail(EngineError::make(ErrorCode::Internal, "temporary directory or file not created: " + path.string()));
    for (const auto& v : buffer)
      if (auto r = write_value(out, v); !r)
        return fail(EngineError::make(ErrorCode::Internal, "I/O operation failed: " + r.error().message()));
    chunks.push_back(path);
    buffer.clear();
    return {};
  };
  while (true) {
    auto v = QLR_TRY(read_value(re));
    if (!v) break;
    buffer.push_back(std::move(*v));
    if (buffer.size() >= chunk) QLR_TRY_VOID(flush());
  }
  // Writes the last, partly filled chunk: 5 records with a chunk of 2 flush at 2 and 4 and leave 1
  // for here. An empty buffer adds no file.
  QLR_TRY_VOID(flush());
  std::vector<std::ifstream> ins;
  for (const auto& c : chunks) ins.emplace_back(c, std::ios::binary);
  struct Head {
    Value value;
    size_t chunk;
  };
  // priority_queue puts its largest element on top, so the comparison is reversed to bring up the
  // smallest record. On equal keys the lower chunk wins, being the one filled earlier.
  auto greater = [&](const Head& a, const Head& b) {
    auto c = doc::order_compare(*order_, a.value, b.value);
    return c != 0 ? c > 0 : a.chunk > b.chunk;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(greater)> heads(greater);
  for (size_t i = 0; i < ins.size(); ++i)
    if (auto v = QLR_TRY(read_value(ins[i]))) heads.push(Head{std::move(*v), i});
  Values out;
  uint64_t skipped = 0;
  // START is applied by merging and discarding, since the offsets in "ix" follow push order, not
  // sorted order. The loop stops at num records without draining the chunks.
  while (!heads.empty() && out.size() < num) {
    Head h = heads.top();
    heads.pop();
    if (skipped < start)
      ++skipped;
    else
      out.push_back(std::move(h.value));
    // Refills from the chunk that gave up its head, so the heap holds at most one record per
    // chunk; an exhausted chunk drops out.
    if (auto v = QLR_TRY(read_value(ins[h.chunk]))) heads.push(Head{std::move(*v), h.chunk});
  }
  return out;
}

EngineResult<std::unique_ptr<doc::Results>> make_results(const dbs::FrozenContext& ctx, const doc::StatementRef& stm,
                                                         std::optional<uint32_t> start,
                                                         std::optional<uint32_t> limit) {
  const sql::SelectStatement* s = stm.select();
  // This branch does not use start and limit; a FileResults gets them through start_limit.
  if (s && !s->group && s->tempfiles && ctx->temporary_directory()) {
    auto files = QLR_TRY(FileResults::create(
        *ctx->temporary_directory(), s->order ? std::optional<sql::Ordering>(doc::value_ordering(*s)) : std::nullopt));
    return std::unique_ptr<doc::Results>(std::move(files));
  }
  return doc::default_results(ctx, stm, start, limit);
}

}  // namespace qlr::engine::exe
