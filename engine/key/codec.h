// The order-preserving key codec: every key of the store and every value
// embedded in a key is written with these steps, and unsigned byte-wise
// comparison of the results follows the natural order of the values.
//
// Nothing in an encoding says what it holds: the reader must know the type.
// Strings end with 0x00 (so they may not hold one); sequences and maps end
// with 0x01, so an element whose encoding starts with 0x01 could not be read
// back and the writer refuses it (Encoder::end_element). Vector keys are the
// exception: their elements are written as they are and read by count.
#pragma once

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

namespace qlr::engine::key {

using Bytes = std::vector<uint8_t>;

struct EncodeError {
  std::string message;
  [[nodiscard]] const std::string& text() const { return message; }
};

enum class DecodeErrorKind : uint8_t { NotSelfDescribing, UnexpectedEof, InvalidUtf8, Message, Io };

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::Message;
  std::string message;  // Message and Io only

  [[nodiscard]] std::string text() const;
  // Both Io texts are of the unexpected-end-of-input kind.
  [[nodiscard]] bool is_unexpected_end() const { return kind == DecodeErrorKind::Io; }

  [[nodiscard]] static DecodeError msg(std::string m) { return {DecodeErrorKind::Message, std::move(m)}; }
  [[nodiscard]] static DecodeError short_read() { return {DecodeErrorKind::Io, "failed to fill whole buffer"}; }
  [[nodiscard]] static DecodeError end_of_file() { return {DecodeErrorKind::Io, "unexpected end of file"}; }
};

template <class T>
using EncodeResult = Result<T, EncodeError>;
template <class T>
using DecodeResult = Result<T, DecodeError>;

inline constexpr std::string_view kNulInString = "to be serialized string contained a null byte";

// Engine wrapping: "Key encoding error: ..." / "Key decoding error: ...".
[[nodiscard]] EngineError to_engine(const EncodeError& e);
[[nodiscard]] EngineError to_engine(const DecodeError& e);

// Appends encoded steps to a byte vector it does not own.
class Encoder {
 public:
  explicit Encoder(Bytes& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void i16(int16_t v) { u16(static_cast<uint16_t>(v) ^ 0x8000u); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v) ^ 0x80000000u); }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v) ^ (uint64_t{1} << 63)); }
  void f32(float v);
  void f64(double v);
  // Refuses a text holding NUL; nothing is appended then.
  [[nodiscard]] EncodeResult<void> str(std::string_view text);
  void bytes(const uint8_t* data, size_t size);  // u64 length + content
  void raw(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }
  void raw(std::string_view s) { raw(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  void option_tag(bool present) { out_.push_back(present ? 1 : 0); }
  void variant(uint32_t index) { u32(index); }
  void seq_end() { out_.push_back(0x01); }

  // Sequence elements: call begin_element before writing one and
  // end_element after; an element whose first byte is the terminator would
  // decode as the end of the sequence, so it is refused.
  [[nodiscard]] size_t begin_element() const { return out_.size(); }
  [[nodiscard]] EncodeResult<void> end_element(size_t start) const;

  [[nodiscard]] size_t size() const { return out_.size(); }
  [[nodiscard]] Bytes& out() { return out_; }

 private:
  Bytes& out_;
};

// A cursor over the bytes not yet read; every read takes from the front.
class Reader {
 public:
  Reader() = default;
  explicit Reader(std::string_view in) : data_(in) {}
  explicit Reader(const Bytes& in) : data_(reinterpret_cast<const char*>(in.data()), in.size()) {}
  // The reader is a view: it must not outlive its bytes.
  Reader(Bytes&&) = delete;

  [[nodiscard]] size_t remaining() const { return data_.size(); }
  [[nodiscard]] bool empty() const { return data_.empty(); }
  [[nodiscard]] std::string_view rest() const { return data_; }

  // A short fixed-width read consumes what is left and fails.
  [[nodiscard]] DecodeResult<uint8_t> u8();
  [[nodiscard]] DecodeResult<bool> boolean();  // any non-zero byte is true
  [[nodiscard]] DecodeResult<uint16_t> u16();
  [[nodiscard]] DecodeResult<uint32_t> u32();
  [[nodiscard]] DecodeResult<uint64_t> u64();
  [[nodiscard]] DecodeResult<int16_t> i16();
  [[nodiscard]] DecodeResult<int32_t> i32();
  [[nodiscard]] DecodeResult<int64_t> i64();
  [[nodiscard]] DecodeResult<float> f32();
  [[nodiscard]] DecodeResult<double> f64();
  // A view into the input up to the first 0x00, which is consumed.
  [[nodiscard]] DecodeResult<std::string_view> str();
  // u64 length, then that many bytes (checked before anything is copied).
  [[nodiscard]] DecodeResult<std::string_view> bytes();
  // Exactly n raw bytes, no length.
  [[nodiscard]] DecodeResult<std::string_view> raw(size_t n);
  // true: a value follows.
  [[nodiscard]] DecodeResult<bool> option_tag();
  // Fails with the variant-index message unless the index is below count;
  // `expected` replaces "variant index 0 <= i < N" when given.
  [[nodiscard]] DecodeResult<uint32_t> variant(uint32_t count, std::string_view expected = {});
  // Before each element of a sequence or map: true when the 0x01 terminator
  // was consumed. Input that ends before the terminator is a truncated
  // sequence and fails.
  [[nodiscard]] DecodeResult<bool> at_seq_end();

  // Nesting of the values being decoded: keys come from files that can be
  // damaged, so decoding refuses to nest deeper than this instead of
  // exhausting the stack.
  static constexpr unsigned kMaxDepth = 512;
  // Past the native stack's reserve (a small caller's thread, a build with
  // larger frames) it refuses alike: the counter alone does not bound the stack.
  [[nodiscard]] bool enter() { return ++depth_ <= kMaxDepth && !platform::stack_low(); }
  void leave() { --depth_; }
  // One level for the guard's lifetime; too_deep() past kMaxDepth.
  class Nesting {
   public:
    explicit Nesting(Reader& r) : reader_(r), ok_(r.enter()) {}
    ~Nesting() { reader_.leave(); }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    [[nodiscard]] bool too_deep() const { return !ok_; }

   private:
    Reader& reader_;
    bool ok_;
  };

 private:
  [[nodiscard]] DecodeResult<std::string_view> take(size_t n);
  std::string_view data_;
  unsigned depth_ = 0;
};

// Element-count rule of the derived decoders: each element read takes one
// from the count; running out names the first missing position.
class Elements {
 public:
  Elements(size_t count, std::string_view expectation) : left_(count), expect_(expectation) {}
  [[nodiscard]] DecodeResult<void> next();

 private:
  size_t left_;
  size_t pos_ = 0;
  std::string_view expect_;
};

}  // namespace qlr::engine::key
