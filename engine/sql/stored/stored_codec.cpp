/*
 * Provides the primitives that stored records are built from: a cursor over the input,
 * variable-length integers, and the fixed-width or length-prefixed payloads around them. Writers
 * append to the sink and report no error, while readers take bytes from the front of a Source and
 * return an error for malformed input. A read past the end empties the Source, so a later read of
 * one byte or more fails as well. Counts, revisions and variant indexes all arrive through
 * varint_read_u64 and are range-checked afterwards.
 */
#include "engine/sql/stored/stored_codec.h"

#include <bit>
#include <cstring>

#include "engine/err/engine_error.h"
#include "engine/sql/value/datetime.h"
#include "engine/sql/value/decimal.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/value/stored_utf8.h"

namespace qlr::engine::sql {

RevisionError RevisionError::invalid_revision(uint16_t revision, std::string_view type) {
  return deserialize("Invalid revision `" + std::to_string(revision) + "` for type `" + std::string(type) + "`");
}

RevisionError RevisionError::invalid_discriminant(uint32_t index, std::string_view type, uint16_t revision) {
  return deserialize("Invalid discriminant `" + std::to_string(index) + "` for enum `" + std::string(type) +
                     "` revision `" + std::to_string(revision) + "`");
}

std::string RevisionError::text() const {
  switch (kind_) {
    case Kind::Io:
      return "An IO error occured: " + text_;
    case Kind::InvalidBoolValue:
      return "Tried to deserialize a boolean value with an invalid byte value.";
    case Kind::InvalidIntegerEncoding:
      return "Encountered invalid integer encoding.";
    case Kind::IntegerOverflow:
      return "Encountered integer which doesn't fit the target integer type during deserialization.";
    case Kind::InvalidPath:
      return "Path contained invalid UTF-8 characters.";
    case Kind::InvalidCharEncoding:
      return "Invalid character encoding.";
    case Kind::Utf8Error:
      return "Invalid UTF-8 characters in string: " + text_;
    case Kind::Serialize:
      return "A serialization error occured: " + text_;
    case Kind::Deserialize:
      return "A deserialization error occured: " + text_;
    case Kind::Conversion:
      return "A user generated conversion error occured: " + text_;
  }
  return text_;
}

std::string RevisionError::debug() const {
  // Indexed by the numeric value of kind_, so the names must stay in the order in which Kind
  // declares its members.
  static constexpr const char* kNames[] = {"Io",
                                           "InvalidBoolValue",
                                           "InvalidIntegerEncoding",
                                           "IntegerOverflow",
                                           "InvalidPath",
                                           "InvalidCharEncoding",
                                           "Utf8Error",
                                           "Serialize",
                                           "Deserialize",
                                           "Conversion"};
  std::string name = kNames[static_cast<size_t>(kind_)];
  switch (kind_) {
    case Kind::InvalidBoolValue:
      return name + "(" + std::to_string(byte_) + ")";
    case Kind::InvalidIntegerEncoding:
    case Kind::IntegerOverflow:
    case Kind::InvalidPath:
    case Kind::InvalidCharEncoding:
      return name;
    default:
      return name + "(" + debug_quote(text_) + ")";
  }
}

EngineError to_engine(const RevisionError& e) { return EngineError::make(ErrorCode::Revision, e.text()); }

// The result is a view into the source's own buffer, not a copy, so it must not outlive that
// buffer. Asking for more than is left discards the rest, which keeps a caller from carrying on in
// the middle of a cut-off record.
RevisionResult<std::string_view> Source::take(size_t n) {
  if (data_.size() < n) {
    data_ = {};
    return fail(RevisionError::eof());
  }
  std::string_view out = data_.substr(0, n);
  data_.remove_prefix(n);
  return out;
}

RevisionResult<uint8_t> Source::byte() { return static_cast<uint8_t>(QLR_TRY(take(1))[0]); }

namespace {

template <class U>
void put_le(Sink& out, U v) {
  // Shifting instead of copying memory puts the lowest byte first whatever the byte order of the
  // host.
  for (size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <class U>
U get_le(std::string_view b) {
  U v = 0;
  // Runs from the last byte down, so 2C 01 gives 0x01 and then 0x012C, which is 300. The cast to
  // uint8_t keeps a byte of 0x80 or more from sign-extending over the higher bits. A view shorter
  // than U leaves the upper bytes zero.
  for (size_t i = b.size(); i-- > 0;) v = static_cast<U>((v << 8) | static_cast<uint8_t>(b[i]));
  return v;
}

// First bytes that announce 2, 4, 8 or 16 little-endian bytes to follow. 0 to 250 stand for
// themselves, and 255 is not a valid start.
constexpr uint8_t kU16 = 251, kU32 = 252, kU64 = 253, kU128 = 254;

}  // namespace

// Picks the shortest form: 250 is the single byte FA, 251 becomes FB FB 00, 300 becomes FB 2C 01
// and 65536 becomes FC 00 00 01 00.
void varint_write_u64(Sink& out, uint64_t v) {
  if (v <= 250) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v <= 0xFFFF) {
    out.push_back(kU16);
    put_le(out, static_cast<uint16_t>(v));
  } else if (v <= 0xFFFFFFFFu) {
    out.push_back(kU32);
    put_le(out, static_cast<uint32_t>(v));
  } else {
    out.push_back(kU64);
    put_le(out, v);
  }
}

void varint_write_u128(Sink& out, unsigned __int128 v) {
  // A value that fits 64 bits takes the shorter path, so marker 254 is written only when the upper
  // half is not zero.
  if ((v >> 64) != 0) {
    out.push_back(kU128);
    put_le(out, v);
  } else {
    varint_write_u64(out, static_cast<uint64_t>(v));
  }
}

RevisionResult<uint64_t> varint_read_u64(Source& in) {
  const uint8_t b = QLR_TRY(in.byte());
  switch (b) {
    case kU16:
      return get_le<uint64_t>(QLR_TRY(in.take(2)));
    case kU32:
      return get_le<uint64_t>(QLR_TRY(in.take(4)));
    case kU64:
      return get_le<uint64_t>(QLR_TRY(in.take(8)));
    // A 128-bit form is well formed but too wide for this reader, so it counts as overflow and not
    // as a bad encoding.
    case kU128:
      return fail(RevisionError::overflow());
    case 255:
      return fail(RevisionError::invalid_integer());
    default:
      return uint64_t{b};
  }
}

RevisionResult<unsigned __int128> varint_read_u128(Source& in) {
  // Peeks at the marker without consuming it, because varint_read_u64 would turn 254 into an
  // overflow error. The length test keeps the peek off an empty view; an empty source then fails
  // in the call below.
  if (in.remaining() > 0 && static_cast<uint8_t>(in.rest()[0]) == kU128) {
    (void)in.byte();
    return get_le<unsigned __int128>(QLR_TRY(in.take(16)));
  }
  return static_cast<unsigned __int128>(QLR_TRY(varint_read_u64(in)));
}

RevisionResult<uint16_t> read_u16(Source& in) {
  const uint64_t v = QLR_TRY(varint_read_u64(in));
  if (v > 0xFFFF) return fail(RevisionError::overflow());
  return static_cast<uint16_t>(v);
}

RevisionResult<uint32_t> read_u32(Source& in) {
  const uint64_t v = QLR_TRY(varint_read_u64(in));
  if (v > 0xFFFFFFFFu) return fail(RevisionError::overflow());
  return static_cast<uint32_t>(v);
}

void write_i64(Sink& out, int64_t v) {
  // Zigzag: the shift by 63 gives all ones for a negative value and zero otherwise, so 0, -1, 1,
  // -2 become 0, 1, 2, 3. Small negatives therefore still fit in one byte.
  varint_write_u64(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

RevisionResult<int64_t> read_i64(Source& in) {
  const uint64_t u = QLR_TRY(varint_read_u64(in));
  return unzigzag(u);
}

void write_bool(Sink& out, bool v) { out.push_back(v ? 1 : 0); }

RevisionResult<bool> read_bool(Source& in) {
  const uint8_t b = QLR_TRY(in.byte());
  if (b > 1) return fail(RevisionError::invalid_bool(b));
  return b == 1;
}

// Floats go out as their bit pattern at fixed width with no marker, so the sign of zero and NaN
// payloads are kept.
void write_f64(Sink& out, double v) { put_le(out, std::bit_cast<uint64_t>(v)); }
RevisionResult<double> read_f64(Source& in) { return std::bit_cast<double>(get_le<uint64_t>(QLR_TRY(in.take(8)))); }
void write_f32(Sink& out, float v) { put_le(out, std::bit_cast<uint32_t>(v)); }
RevisionResult<float> read_f32(Source& in) { return std::bit_cast<float>(get_le<uint32_t>(QLR_TRY(in.take(4)))); }

void write_decimal(Sink& out, const Decimal& d) {
  for (uint32_t w : d.words()) put_le(out, w);
}

RevisionResult<Decimal> read_decimal(Source& in) {
  std::string_view b = QLR_TRY(in.take(16));
  Decimal::Words w{};
  // Word 0 holds the sign in bit 31 and the scale from bit 16 up; words 1 to 3 hold the 96-bit
  // magnitude, lowest word first.
  for (size_t i = 0; i < 4; ++i) w[i] = get_le<uint32_t>(b.substr(4 * i, 4));
  // Only the sign bit and the low five scale bits count. Scales 29..31 are
  // brought to 28 with a remainder of one half or more rounded up (the
  // decimal type itself rounds half to even, which would read other values).
  const unsigned scale = (w[0] >> 16) & 0x1F;
  const bool negative = (w[0] >> 31) != 0;
  if (scale > Decimal::kMaxScale) {
    unsigned __int128 mag =
        (static_cast<unsigned __int128>(w[3]) << 64) | (static_cast<unsigned __int128>(w[2]) << 32) | w[1];
    // A magnitude of 25 at scale 29 gives a divisor of 10, quotient 2 and remainder 5; since 5 * 2
    // >= 10 it becomes 3 at scale 28. The scale stops at 31, so the divisor is at most 1000.
    unsigned __int128 div = 1;
    for (unsigned i = Decimal::kMaxScale; i < scale; ++i) div *= 10;
    const unsigned __int128 rem = mag % div;
    mag /= div;
    if (rem * 2 >= div) ++mag;
    // After a division by at least ten the magnitude fits 96 bits even when rounded up, and the
    // scale is exactly the maximum, so both parts are in range when the result is dereferenced.
    return *Decimal::from_parts(mag, Decimal::kMaxScale, negative);
  }
  // Rebuilt from the two fields kept, so other bits set in the stored word do not reach
  // from_words.
  w[0] = (negative ? 0x80000000u : 0u) | (scale << 16);
  return Decimal::from_words(w);
}

// The bytes go in with one copy rather than converted one by one from char.
void write_text(Sink& out, std::string_view text) {
  write_byte_string(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

RevisionResult<std::string> read_text(Source& in) {
  const uint64_t n = QLR_TRY(varint_read_u64(in));
  // Compared at 64 bits before the cast to size_t, which could drop high bits where that type is
  // narrower. The take of one byte too many fails on purpose, to empty the source as any short
  // read does.
  if (n > in.remaining()) {
    (void)in.take(in.remaining() + 1);
    return fail(RevisionError::eof());
  }
  std::string_view b = QLR_TRY(in.take(static_cast<size_t>(n)));
  if (auto fault = check_utf8(b)) return fail(RevisionError::utf8(fault->text()));
  return std::string(b);
}

void write_byte_string(Sink& out, const uint8_t* data, size_t size) {
  varint_write_u64(out, size);
  out.insert(out.end(), data, data + size);
}

// Bounded like read_text, but the bytes are returned as they are, with no UTF-8 check.
RevisionResult<std::vector<uint8_t>> read_byte_string(Source& in) {
  const uint64_t n = QLR_TRY(varint_read_u64(in));
  if (n > in.remaining()) {
    (void)in.take(in.remaining() + 1);
    return fail(RevisionError::eof());
  }
  std::string_view b = QLR_TRY(in.take(static_cast<size_t>(n)));
  return std::vector<uint8_t>(b.begin(), b.end());
}

void write_option_tag(Sink& out, bool present) { out.push_back(present ? 1 : 0); }

// Same bytes as read_bool, but a value above 1 is reported as a bad option and not as a bad
// boolean.
RevisionResult<bool> read_option_tag(Source& in) {
  const uint8_t b = QLR_TRY(in.byte());
  if (b > 1) return fail(RevisionError::deserialize("Invalid option value " + std::to_string(b)));
  return b == 1;
}

// The bytes left are divided, since multiplying a huge count by the element size could wrap
// around. With 10 bytes left and a minimum of 3, a count of 3 passes and 4 fails. A minimum of 0
// turns the check off.
RevisionResult<size_t> read_count(Source& in, size_t min_element_bytes) {
  const uint64_t n = QLR_TRY(varint_read_u64(in));
  // A damaged count cannot name more elements than the bytes left could
  // hold; refusing early keeps a corrupt record from reserving gigabytes.
  if (min_element_bytes > 0 && n > in.remaining() / min_element_bytes) {
    (void)in.take(in.remaining() + 1);
    return fail(RevisionError::eof());
  }
  return static_cast<size_t>(n);
}

RevisionResult<uint8_t> read_bound_tag(Source& in) {
  const uint32_t tag = QLR_TRY(read_u32(in));
  if (tag > 2) return fail(RevisionError::deserialize("Unknown variant index"));
  return static_cast<uint8_t>(tag);
}

void write_time_span(Sink& out, const Duration& d) {
  varint_write_u64(out, d.secs());
  varint_write_u64(out, d.nanos());
}

RevisionResult<Duration> read_time_span(Source& in) {
  const uint64_t secs = QLR_TRY(varint_read_u64(in));
  const uint32_t nanos = QLR_TRY(read_u32(in));
  auto d = Duration::from_parts(secs, nanos);
  // Parts that from_parts does not accept are reported as overflow, whereas read_utc_instant
  // reports a deserialize error.
  if (!d) return fail(RevisionError::overflow());
  return *d;
}

// The size is fixed at 16, so no length goes in front, unlike write_byte_string.
void write_uuid_bytes(Sink& out, const std::array<uint8_t, 16>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_utc_instant(Sink& out, const Datetime& d) {
  // Seconds are written signed, because instants before 1970 are negative.
  write_i64(out, d.unix_secs());
  varint_write_u64(out, d.nanos());
}

RevisionResult<Datetime> read_utc_instant(Source& in) {
  const int64_t secs = QLR_TRY(read_i64(in));
  const uint32_t nanos = QLR_TRY(read_u32(in));
  auto d = Datetime::from_parts(secs, nanos);
  if (!d) return fail(RevisionError::deserialize("invalid datetime"));
  return *d;
}

// Both ends of the range are accepted. The revision is a varint, so the single bytes that writers
// push, such as 1 or 4, decode as themselves.
RevisionResult<uint16_t> read_revision(Source& in, std::string_view type, uint16_t min_rev, uint16_t max_rev) {
  const uint16_t r = QLR_TRY(read_u16(in));
  if (r < min_rev || r > max_rev) return fail(RevisionError::invalid_revision(r, type));
  return r;
}

RevisionResult<uint32_t> read_variant(Source& in, std::string_view type, uint16_t revision, uint32_t count) {
  const uint32_t i = QLR_TRY(read_u32(in));
  // The count is one past the highest index: with 19, index 18 passes and 19 is refused. Callers
  // rely on this when they cast the result to an enum.
  if (i >= count) return fail(RevisionError::invalid_discriminant(i, type, revision));
  return i;
}

}  // namespace qlr::engine::sql
