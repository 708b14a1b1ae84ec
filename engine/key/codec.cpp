/*
 * Writes values as bytes whose unsigned order matches the order of the values, and reads them back
 * from the front of a view. Encoder steps append to the caller's vector, so bytes written before a
 * failing step stay there. The fixed-width reads of Reader pass through take, which decides what a
 * short input leaves behind; signed and float reads then undo the bit change made on writing.
 * Errors stay EncodeError or DecodeError until to_engine converts them.
 */
#include "engine/key/codec.h"

#include <bit>
#include <cstring>

#include "engine/err/engine_error.h"
#include "engine/sql/value/stored_utf8.h"

namespace qlr::engine::key {

std::string DecodeError::text() const {
  switch (kind) {
    case DecodeErrorKind::NotSelfDescribing:
      return "lexipack is not a self-describing format";
    case DecodeErrorKind::UnexpectedEof:
      return "Encountered unexpected EOF when deserializing UTF8";
    case DecodeErrorKind::InvalidUtf8:
      return "Attempted to deserialize invalid UTF8";
    case DecodeErrorKind::Message:
    case DecodeErrorKind::Io:
      return message;
  }
  return message;
}

EngineError to_engine(const EncodeError& e) { return EngineError::make(ErrorCode::Encode, e.text()); }
EngineError to_engine(const DecodeError& e) { return EngineError::make(ErrorCode::Decode, e.text()); }

namespace {

template <class U>
void put_be(Bytes& out, U v) {
  // The highest byte goes first, so 0x0102 becomes 01 02 and byte-wise comparison agrees with
  // numeric order.
  for (int s = static_cast<int>(sizeof(U) * 8) - 8; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

template <class U>
U get_be(std::string_view b) {
  U v = 0;
  for (char c : b) v = static_cast<U>((v << 8) | static_cast<uint8_t>(c));
  return v;
}

template <class U>
U float_to_key(U bits) {
  // A positive float only needs its sign bit set to sort above the negatives; a negative one is
  // inverted whole, because larger magnitudes must sort lower. As f32, 1.0 is 3F800000 and becomes
  // BF800000, -1.0 becomes 407FFFFF and -2.0 becomes 3FFFFFFF.
  constexpr U sign = U{1} << (sizeof(U) * 8 - 1);
  return (bits & sign) ? static_cast<U>(~bits) : static_cast<U>(bits ^ sign);
}

template <class U>
U float_from_key(U t) {
  constexpr U sign = U{1} << (sizeof(U) * 8 - 1);
  // The top bit of a key is set exactly when the float's sign bit was clear, so it selects which
  // step to undo.
  return (t & sign) ? static_cast<U>(t ^ sign) : static_cast<U>(~t);
}

}  // namespace

void Encoder::u16(uint16_t v) { put_be(out_, v); }
void Encoder::u32(uint32_t v) { put_be(out_, v); }
void Encoder::u64(uint64_t v) { put_be(out_, v); }
void Encoder::f32(float v) { put_be(out_, float_to_key(std::bit_cast<uint32_t>(v))); }
void Encoder::f64(double v) { put_be(out_, float_to_key(std::bit_cast<uint64_t>(v))); }

EncodeResult<void> Encoder::str(std::string_view text) {
  if (std::memchr(text.data(), 0, text.size()) != nullptr) return fail(EncodeError{std::string(kNulInString)});
  raw(text);
  // The closing zero sorts a text before its own extensions: "a" is 61 00 and "ab" is 61 62 00.
  out_.push_back(0);
  return {};
}

void Encoder::bytes(const uint8_t* data, size_t size) {
  u64(size);
  raw(data, size);
}

EncodeResult<void> Encoder::end_element(size_t start) const {
  if (start < out_.size() && out_[start] == 0x01)
    return fail(EncodeError{"to be serialized sequence element began with the sequence terminator"});
  return {};
}

DecodeResult<std::string_view> Reader::take(size_t n) {
  if (data_.size() < n) {
    // A short read drops the rest, so later fixed-width reads fail too instead of resuming in the
    // middle of a value.
    data_ = {};
    return fail(DecodeError::short_read());
  }
  std::string_view out = data_.substr(0, n);
  data_.remove_prefix(n);
  return out;
}

DecodeResult<uint8_t> Reader::u8() { return static_cast<uint8_t>(QLR_TRY(take(1))[0]); }
DecodeResult<bool> Reader::boolean() { return QLR_TRY(u8()) != 0; }
DecodeResult<uint16_t> Reader::u16() { return get_be<uint16_t>(QLR_TRY(take(2))); }
DecodeResult<uint32_t> Reader::u32() { return get_be<uint32_t>(QLR_TRY(take(4))); }
DecodeResult<uint64_t> Reader::u64() { return get_be<uint64_t>(QLR_TRY(take(8))); }
DecodeResult<int16_t> Reader::i16() { return static_cast<int16_t>(QLR_TRY(u16()) ^ 0x8000u); }
DecodeResult<int32_t> Reader::i32() { return static_cast<int32_t>(QLR_TRY(u32()) ^ 0x80000000u); }
DecodeResult<int64_t> Reader::i64() { return static_cast<int64_t>(QLR_TRY(u64()) ^ (uint64_t{1} << 63)); }
DecodeResult<float> Reader::f32() { return std::bit_cast<float>(float_from_key(QLR_TRY(u32()))); }
DecodeResult<double> Reader::f64() { return std::bit_cast<double>(float_from_key(QLR_TRY(u64()))); }

DecodeResult<std::string_view> Reader::str() {
  const void* nul = std::memchr(data_.data(), 0, data_.size());
  if (nul == nullptr) return fail(DecodeError{DecodeErrorKind::UnexpectedEof, {}});
  const size_t n = static_cast<size_t>(static_cast<const char*>(nul) - data_.data());
  std::string_view text = data_.substr(0, n);
  // The terminator is skipped before the UTF-8 check, so after InvalidUtf8 the reader already
  // stands behind the text; without a terminator it does not move.
  data_.remove_prefix(n + 1);
  if (sql::check_utf8(text)) return fail(DecodeError{DecodeErrorKind::InvalidUtf8, {}});
  return text;
}

DecodeResult<std::string_view> Reader::bytes() {
  const uint64_t n = QLR_TRY(u64());
  // Compared as 64 bits before the cast, so a huge length cannot be narrowed into one that fits.
  if (n > data_.size()) return fail(DecodeError::end_of_file());
  return take(static_cast<size_t>(n));
}

DecodeResult<std::string_view> Reader::raw(size_t n) { return take(n); }

DecodeResult<bool> Reader::option_tag() {
  const uint8_t tag = QLR_TRY(u8());
  if (tag > 1) return fail(DecodeError::msg("expected `0` or `1` for option tag - found " + std::to_string(tag)));
  return tag == 1;
}

DecodeResult<uint32_t> Reader::variant(uint32_t count, std::string_view expected) {
  const uint32_t index = QLR_TRY(u32());
  if (index >= count) {
    std::string exp = expected.empty() ? "variant index 0 <= i < " + std::to_string(count) : std::string(expected);
    return fail(DecodeError::msg("invalid value: integer `" + std::to_string(index) + "`, expected " + exp));
  }
  return index;
}

DecodeResult<bool> Reader::at_seq_end() {
  if (data_.empty()) return fail(DecodeError::short_read());
  // Only the terminator is consumed; any other byte is the first of the next element and must
  // stay.
  if (static_cast<uint8_t>(data_[0]) == 0x01) {
    data_.remove_prefix(1);
    return true;
  }
  return false;
}

DecodeResult<void> Elements::next() {
  // With a count of 2 the third call fails, naming length 2.
  if (left_ == 0)
    return fail(DecodeError::msg("invalid length " + std::to_string(pos_) + ", expected " + std::string(expect_)));
  --left_;
  ++pos_;
  return {};
}

}  // namespace qlr::engine::key
