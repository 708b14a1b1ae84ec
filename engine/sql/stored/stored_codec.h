// The stored record format shared by every stored type: a revision number,
// then (for an enum) a variant index, then the fields in declaration order.
// Multi-byte quantities are little-endian; integers, lengths and counts use
// the variable-length form (0-250 one byte; FB/FC/FD + 2/4/8 bytes).
//
// Readers accept every revision their type lists and bring older records up
// to the current shape; nothing is returned from a failed read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/stack.h"

namespace qlr::engine {
class EngineError;
}

namespace qlr::engine::sql {

class Decimal;
class Duration;
class Datetime;

class RevisionError {
 public:
  // Display order is the variant order.
  enum class Kind : uint8_t {
    Io,
    InvalidBoolValue,
    InvalidIntegerEncoding,
    IntegerOverflow,
    InvalidPath,
    InvalidCharEncoding,
    Utf8Error,
    Serialize,
    Deserialize,
    Conversion,
  };

  [[nodiscard]] static RevisionError eof() { return {Kind::Io, "failed to fill whole buffer", 0}; }
  [[nodiscard]] static RevisionError invalid_bool(uint8_t b) { return {Kind::InvalidBoolValue, {}, b}; }
  [[nodiscard]] static RevisionError invalid_integer() { return {Kind::InvalidIntegerEncoding, {}, 0}; }
  [[nodiscard]] static RevisionError overflow() { return {Kind::IntegerOverflow, {}, 0}; }
  [[nodiscard]] static RevisionError utf8(std::string fault_text) {
    return {Kind::Utf8Error, std::move(fault_text), 0};
  }
  [[nodiscard]] static RevisionError serialize(std::string t) { return {Kind::Serialize, std::move(t), 0}; }
  [[nodiscard]] static RevisionError deserialize(std::string t) { return {Kind::Deserialize, std::move(t), 0}; }
  [[nodiscard]] static RevisionError conversion(std::string t) { return {Kind::Conversion, std::move(t), 0}; }
  // "Invalid revision `{r}` for type `{T}`".
  [[nodiscard]] static RevisionError invalid_revision(uint16_t revision, std::string_view type);
  // "Invalid discriminant `{i}` for enum `{T}` revision `{r}`".
  [[nodiscard]] static RevisionError invalid_discriminant(uint32_t index, std::string_view type, uint16_t revision);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& detail() const { return text_; }
  [[nodiscard]] std::string text() const;   // display form
  [[nodiscard]] std::string debug() const;  // Name or Name(carried)

  friend bool operator==(const RevisionError&, const RevisionError&) = default;

 private:
  RevisionError(Kind k, std::string t, uint8_t b) : kind_(k), text_(std::move(t)), byte_(b) {}
  Kind kind_;
  std::string text_;
  uint8_t byte_;
};

template <class T>
using RevisionResult = Result<T, RevisionError>;

// "Versioned error: " + display text.
[[nodiscard]] EngineError to_engine(const RevisionError& e);

using Sink = std::vector<uint8_t>;

// A cursor over stored bytes; reads take from the front.
class Source {
 public:
  Source() = default;
  explicit Source(std::string_view bytes) : data_(bytes) {}
  explicit Source(const std::vector<uint8_t>& bytes)
      : data_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}
  // The source is a view: it must not outlive its bytes.
  Source(std::vector<uint8_t>&&) = delete;

  [[nodiscard]] size_t remaining() const { return data_.size(); }
  [[nodiscard]] std::string_view rest() const { return data_; }
  // Exactly n bytes; a short read empties the source and fails.
  [[nodiscard]] RevisionResult<std::string_view> take(size_t n);
  [[nodiscard]] RevisionResult<uint8_t> byte();
  // Steps over n bytes the caller has already measured (n <= remaining()).
  void skip(size_t n) { data_.remove_prefix(n); }

  // Nesting of the values being read. Stored bytes come from files that can
  // be damaged, so a reader refuses to nest deeper than this instead of
  // exhausting the stack.
  static constexpr unsigned kMaxDepth = 512;
  // Past the native stack's reserve (a small caller's thread, a build with
  // larger frames) it refuses alike: the counter alone does not bound the stack.
  [[nodiscard]] bool enter() { return ++depth_ <= kMaxDepth && !platform::stack_low(); }
  void leave() { --depth_; }

 private:
  std::string_view data_;
  unsigned depth_ = 0;
};

void varint_write_u64(Sink& out, uint64_t v);
void varint_write_u128(Sink& out, unsigned __int128 v);
[[nodiscard]] RevisionResult<uint64_t> varint_read_u64(Source& in);
[[nodiscard]] RevisionResult<unsigned __int128> varint_read_u128(Source& in);
[[nodiscard]] RevisionResult<uint16_t> read_u16(Source& in);
[[nodiscard]] RevisionResult<uint32_t> read_u32(Source& in);

void write_i64(Sink& out, int64_t v);
[[nodiscard]] RevisionResult<int64_t> read_i64(Source& in);
// The signed value write_i64 folded into an unsigned one.
[[gnu::always_inline]] inline int64_t unzigzag(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1))); }

void write_bool(Sink& out, bool v);
[[nodiscard]] RevisionResult<bool> read_bool(Source& in);

void write_f64(Sink& out, double v);
[[nodiscard]] RevisionResult<double> read_f64(Source& in);
void write_f32(Sink& out, float v);
[[nodiscard]] RevisionResult<float> read_f32(Source& in);

void write_decimal(Sink& out, const Decimal& d);
[[nodiscard]] RevisionResult<Decimal> read_decimal(Source& in);

void write_text(Sink& out, std::string_view text);
[[nodiscard]] RevisionResult<std::string> read_text(Source& in);

void write_byte_string(Sink& out, const uint8_t* data, size_t size);
[[nodiscard]] RevisionResult<std::vector<uint8_t>> read_byte_string(Source& in);

// Option tags: "Invalid option value {b}" for any byte but 0 and 1.
void write_option_tag(Sink& out, bool present);
[[nodiscard]] RevisionResult<bool> read_option_tag(Source& in);

// A count of elements that follow; the count is not trusted for reserving
// memory (each element needs at least `min_element_bytes` of input).
[[nodiscard]] RevisionResult<size_t> read_count(Source& in, size_t min_element_bytes = 1);

// Range bound tag: 0 unbounded, 1 included, 2 excluded; else "Unknown
// variant index".
[[nodiscard]] RevisionResult<uint8_t> read_bound_tag(Source& in);

// Seconds (u64) and nanoseconds (u32) without a revision; nanoseconds of a
// second or more are carried, and a carry past the u64 seconds fails with
// IntegerOverflow.
void write_time_span(Sink& out, const Duration& d);
[[nodiscard]] RevisionResult<Duration> read_time_span(Source& in);

void write_uuid_bytes(Sink& out, const std::array<uint8_t, 16>& bytes);

// Zigzag seconds then u32 nanoseconds; "invalid datetime" when they name no
// representable instant.
void write_utc_instant(Sink& out, const Datetime& d);
[[nodiscard]] RevisionResult<Datetime> read_utc_instant(Source& in);

// The revision of a record, with the 16-bit check; `accepted` lists none
// below 1. Fails with the invalid-revision text naming `type`.
[[nodiscard]] RevisionResult<uint16_t> read_revision(Source& in, std::string_view type, uint16_t min_rev,
                                                     uint16_t max_rev);
// A variant index with the 32-bit check; indexes of `count` or more fail
// with the invalid-discriminant text.
[[nodiscard]] RevisionResult<uint32_t> read_variant(Source& in, std::string_view type, uint16_t revision,
                                                    uint32_t count);

// Per stored type: its current revision, writer and reader.
template <class T>
struct Stored;

template <class T>
[[nodiscard]] RevisionResult<std::vector<uint8_t>> encode_stored_record(const T& value) {
  std::vector<uint8_t> out;
  QLR_TRY_VOID(Stored<T>::write(value, out));
  return out;
}

// Reads one record from the front; trailing bytes are not checked.
template <class T>
[[nodiscard]] RevisionResult<T> decode_stored_record(std::string_view bytes) {
  Source in(bytes);
  return Stored<T>::read(in);
}
template <class T>
[[nodiscard]] RevisionResult<T> decode_stored_record(const std::vector<uint8_t>& bytes) {
  Source in(bytes);
  return Stored<T>::read(in);
}

}  // namespace qlr::engine::sql
