// The rand family. Every draw comes from the calling thread's buffer of
// kernel randomness, so keys and ids made from it are unpredictable; the
// draws are unbiased (rejection sampling on whole words).
#include <cmath>

#include "engine/fnc/body_util.h"
#include "platform/random.h"
#include "platform/time.h"
#include "platform/ulid.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;

uint64_t word64() { return platform::thread_random_u64(); }
// Takes the upper half of a word and discards the lower.
uint32_t word32() { return static_cast<uint32_t>(word64() >> 32); }

// Uniform in [0, span], span inclusive.
uint64_t uniform_u64(uint64_t span) {
  // Here span + 1 would wrap to 0 and the remainder below would divide by zero; each word is
  // already a valid result.
  if (span == UINT64_MAX) return word64();
  const uint64_t n = span + 1;
  // The limit is a multiple of n, so each remainder is equally likely below it. For n = 10,
  // UINT64_MAX ends in 5, so the limit ends in 0 and the few words from there up are drawn again.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    const uint64_t w = word64();
    if (w < limit) return w % n;
  }
}

// The same rejection scheme on two joined words; a span that fits 64 bits uses the single-word
// version.
unsigned __int128 uniform_u128(unsigned __int128 span) {
  if (span <= UINT64_MAX) return uniform_u64(static_cast<uint64_t>(span));
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  if (span == max) return (static_cast<unsigned __int128>(word64()) << 64) | word64();
  const unsigned __int128 n = span + 1;
  const unsigned __int128 limit = max - max % n;
  for (;;) {
    const unsigned __int128 w = (static_cast<unsigned __int128>(word64()) << 64) | word64();
    if (w < limit) return w % n;
  }
}

// Needs lo <= hi. The arithmetic is unsigned so that even the full int64 range cannot overflow:
// for -5 and 5 the span is 10, and a draw of 7 wraps around to 2. Both ends can be drawn.
int64_t uniform_i64(int64_t lo, int64_t hi) {
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + uniform_u64(span));
}

// Shifting leaves 53 bits, the precision of a double, so each value is exact and the largest is 1
// - 2^-53; 1 itself is not reached.
double unit_float() { return static_cast<double>(word64() >> 11) * 0x1.0p-53; }

std::string length_text(uint64_t limit) {
  return "To generate a string of X characters in length, the argument must be a positive number and no higher than " +
         std::to_string(limit) + ".";
}

// The length of rand::string and rand::guid from (none | n | min, max).
Result<uint64_t, EngineError> text_length(Call& c, int64_t limit, int64_t fallback) {
  auto [a, b] = QLR_FNC_ARGS_OPT(0, arg::I64, arg::I64);
  if (!a) return static_cast<uint64_t>(fallback);
  if (!b) {
    if (*a > limit || *a < 0) return fail(body_error(c.builtin, length_text(limit)));
    return static_cast<uint64_t>(*a);
  }
  // With the order settled first, testing the maximum against the limit and the minimum against
  // zero bounds both. Equal bounds are allowed and give that length.
  if (*b < *a) return fail(body_error(c.builtin, "Lowerbound of number of characters must be less then the upperbound."));
  if (*b > limit || *a < 0) return fail(body_error(c.builtin, length_text(limit)));
  return static_cast<uint64_t>(uniform_i64(*a, *b));
}

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kBase36 = "0123456789abcdefghijklmnopqrstuvwxyz";

constexpr int64_t kTimeLow = -8334601228800;
constexpr int64_t kTimeHigh = 8210266876799;

std::string time_bounds_text() {
  return "To generate a random time, the 2 arguments must be numbers between " + std::to_string(kTimeLow) + " and " +
         std::to_string(kTimeHigh) +
         " seconds from the UNIX epoch or a 'datetime' within the range d'-262143-01-01T00:00:00Z' and "
         "+262142-12-31T23:59:59Z'.";
}

// A datetime loses its fraction of a second, and a number that is not an integer gives nullopt.
std::optional<int64_t> time_seconds(const Value& v) {
  if (v.is_number() && v.as_number().is_int()) return v.as_number().as_i64();
  if (v.is(sql::ValueKind::Datetime)) return v.as_datetime().unix_secs();
  return std::nullopt;
}

int64_t millis_of(const sql::Datetime& d) { return d.unix_secs() * 1000 + static_cast<int64_t>(d.nanos() / 1000000); }

sql::Uuid uuid_v7_at(const sql::Datetime& d) {
  const auto ms = static_cast<uint64_t>(millis_of(d));
  sql::Uuid::Bytes b{};
  std::array<uint8_t, 10> r{};
  platform::thread_random_bytes(r);
  // The low 48 bits of the milliseconds go in with the highest byte first, so ids of later times
  // sort later when compared by bytes.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  for (int i = 0; i < 10; ++i) b[6 + i] = r[i];
  // The version 7 and the variant bits overwrite part of the random bytes, so they must be set
  // after those are copied in. Of the 80 random bits, 74 remain.
  b[6] = static_cast<uint8_t>(0x70 | (b[6] & 0x0F));
  b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3F));
  return sql::Uuid(b);
}

// The duration, float, int and time bodies accept their two bounds in either order, unlike
// text_length. The duration body counts in 128-bit nanoseconds because 64-bit seconds times
// 1000000000 do not fit in 64 bits.
const Route kRandRoutes[] = {
    QLR_FNC_ROUTE("rand", {
      QLR_FNC_ARGS();
      return Value(unit_float());
    }),
    QLR_FNC_ROUTE("rand::bool", {
      QLR_FNC_ARGS();
      return Value((word32() >> 31) != 0);
    }),
    QLR_FNC_ROUTE("rand::duration", {
      auto [a, b] = QLR_FNC_ARGS(arg::Dur, arg::Dur);
      using U = unsigned __int128;
      const U x = static_cast<U>(a.secs()) * 1000000000u + a.nanos();
      const U y = static_cast<U>(b.secs()) * 1000000000u + b.nanos();
      const U lo = x < y ? x : y;
      const U hi = x < y ? y : x;
      const U n = lo + uniform_u128(hi - lo);
      const U secs = n / 1000000000u;
      if (secs > UINT64_MAX)
        return fail(EngineError::make(ErrorCode::Unreachable, "Overflow inside rand::duration()"));
      return Value(*sql::Duration::from_parts(static_cast<uint64_t>(secs), static_cast<uint64_t>(n % 1000000000u)));
    }),
    QLR_FNC_ROUTE("rand::enum", {
      auto& a = c.args;
      if (a.empty()) return Value::none();
      if (a.size() == 1) {
        // A lone argument that is no array is its own answer. A lone array is drawn from by
        // element, while several arguments are drawn from as they stand, arrays included.
        if (!a[0].is_array()) return std::move(a[0]);
        auto& list = a[0].as_array_mut();
        // Without this test, size() - 1 would wrap to the largest value and the index would run
        // far outside the list.
        if (list.empty()) return Value::none();
        return std::move(list[uniform_u64(list.size() - 1)]);
      }
      return std::move(a[uniform_u64(a.size() - 1)]);
    }),
    QLR_FNC_ROUTE("rand::float", {
      auto r = QLR_TRY((from_args_pair<arg::F64, arg::F64>(c.name, std::move(c.args))));
      if (!r) return Value(unit_float());
      double lo = r->first, hi = r->second;
      if (lo > hi) std::swap(lo, hi);
      // Closed range: 53 bits spread over [0, 1] inclusive.
      const double u = static_cast<double>(uniform_u64(uint64_t{1} << 53)) * 0x1.0p-53;
      return Value(lo + (hi - lo) * u);
    }),
    QLR_FNC_ROUTE("rand::guid", {
      const uint64_t len = QLR_TRY(text_length(c, 64, 20));
      std::string out;
      out.reserve(len);
      while (out.size() < len) {
        // Held in 64 bits so that the product with 36 keeps its upper half.
        const uint64_t w = word32();
        // The upper 32 bits of the product are the index, 0 to 35. A word of 2^31 gives 18 * 2^32,
        // so index 18, the letter i.
        const uint64_t m = w * 36;
        // The bound is 36 * 2^26 - 1. Accepting only low halves up to it leaves exactly 2^26 words
        // for each character, which removes the bias of the plain product.
        if ((m & 0xFFFFFFFFu) > 2415919103u) continue;
        out.push_back(kBase36[m >> 32]);
      }
      return Value::strand(std::move(out));
    }),
    QLR_FNC_ROUTE("rand::int", {
      auto r = QLR_TRY((from_args_pair<arg::I64, arg::I64>(c.name, std::move(c.args))));
      if (!r) return Value(static_cast<int64_t>(word64()));
      const int64_t lo = std::min(r->first, r->second);
      const int64_t hi = std::max(r->first, r->second);
      return Value(uniform_i64(lo, hi));
    }),
    QLR_FNC_ROUTE("rand::string", {
      const uint64_t len = QLR_TRY(text_length(c, 65536, 32));
      std::string out;
      out.reserve(len);
      while (out.size() < len) {
        const uint32_t w = word32();
        // This is 62 * 2^26, so the shift below yields 0 to 61 and stays inside kAlnum, with 2^26
        // words for each character.
        if (w >= 4160749568u) continue;
        out.push_back(kAlnum[w >> 26]);
      }
      return Value::strand(std::move(out));
    }),
    QLR_FNC_ROUTE("rand::time", {
      auto r = QLR_TRY((from_args_pair<arg::Any, arg::Any>(c.name, std::move(c.args))));
      int64_t lo = -62167219200, hi = 253402300799;
      if (r) {
        auto a = time_seconds(r->first);
        auto b = time_seconds(r->second);
        if (!a || !b) return fail(body_error(c.builtin, "Expected two arguments of type datetime or int"));
        // The first bound is tested on both sides; after that the second needs a test only on the
        // side where it lies beyond the first.
        if (*a < kTimeLow || *a > kTimeHigh) return fail(body_error(c.builtin, time_bounds_text()));
        if (*b >= *a) {
          if (*b > kTimeHigh) return fail(body_error(c.builtin, time_bounds_text()));
          lo = *a;
          hi = *b;
        } else {
          if (*b < kTimeLow) return fail(body_error(c.builtin, time_bounds_text()));
          lo = *b;
          hi = *a;
        }
      }
      for (int attempt = 0; attempt < 5; ++attempt)
        if (auto d = sql::Datetime::from_parts(uniform_i64(lo, hi), 0)) return Value(*d);
      return fail(EngineError::make(ErrorCode::Unreachable,
                                    std::string(__FILE__) + ":" + std::to_string(__LINE__) +
                                        ": Expected a valid datetime, but were unable to generate one"));
    }),
    QLR_FNC_ROUTE("rand::ulid", {
      auto [d] = QLR_FNC_ARGS_OPT(0, arg::Dt);
      if (!d) return Value::strand(platform::Ulid::generate().encode());
      const auto ms = static_cast<uint64_t>(millis_of(*d));
      return Value::strand(platform::Ulid::from_parts(ms, static_cast<uint16_t>(word64()), word64()).encode());
    }),
    QLR_FNC_ROUTE("rand::uuid", {
      auto [d] = QLR_FNC_ARGS_OPT(0, arg::Dt);
      return Value(d ? uuid_v7_at(*d) : sql::Uuid::v7());
    }),
    QLR_FNC_ROUTE("rand::uuid::v4", {
      QLR_FNC_ARGS();
      return Value(sql::Uuid::v4());
    }),
    QLR_FNC_ROUTE("rand::uuid::v7", {
      auto [d] = QLR_FNC_ARGS_OPT(0, arg::Dt);
      return Value(d ? uuid_v7_at(*d) : sql::Uuid::v7());
    }),
};

}  // namespace

std::span<const Route> rand_routes() { return kRandRoutes; }

}  // namespace qlr::engine::fnc
