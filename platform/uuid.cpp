/*
 * Makes, parses and prints 16-byte UUIDs. Both generators fill the whole array with random data
 * first, then overwrite the fixed parts; v7 also takes its time from a process-wide counter
 * guarded by a mutex, which is what keeps its ids in order across threads.
 */
#include "platform/uuid.h"

#include <mutex>

#include "platform/random.h"
#include "platform/time.h"

namespace qlr::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void set_version_and_variant(Uuid::Bytes& b, unsigned version) {
  // The version fills the high half of byte 6, so 7 gives 0x70 to 0x7F; the top two bits of byte 8
  // become 10, giving 0x80 to 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | (version << 4));
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
}

// Last (millis << 12 | sub-ms) handed out; a value never repeats or goes
// back, so v7 ids of this process sort in the order they were made.
std::mutex g_v7_mutex;
uint64_t g_v7_last = 0;

uint64_t next_v7_time() {
  const UtcTime t = now();
  const uint64_t ms = static_cast<uint64_t>(t.unix_millis()) & 0xFFFF'FFFF'FFFFULL;
  // Scales the nanoseconds within the millisecond to 0..4095: 500,000 ns gives 2048.
  const uint64_t sub = (static_cast<uint64_t>(t.subsec_nanos() % 1'000'000) << 12) / 1'000'000;
  uint64_t candidate = ms << 12 | sub;
  // Compare and store share one lock, or two threads could be given the same value.
  std::lock_guard lock(g_v7_mutex);
  // A bump past sub-ms 4095 carries into the milliseconds, so in a long burst ids may run ahead of
  // the clock.
  if (candidate <= g_v7_last) candidate = g_v7_last + 1;
  g_v7_last = candidate;
  return candidate;
}

}  // namespace

Uuid Uuid::v4() {
  Bytes b;
  thread_random_bytes(b);
  set_version_and_variant(b, 4);
  return Uuid(b);
}

Uuid Uuid::v7() {
  Bytes b;
  thread_random_bytes(b);
  const uint64_t time = next_v7_time();  // 60 bits: 48 ms + 12 sub-ms
  const uint64_t ms = time >> 12;
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<uint8_t>((time >> 8) & 0x0F);
  b[7] = static_cast<uint8_t>(time);
  set_version_and_variant(b, 7);
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Bytes b{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    // digit counts hex digits, not characters, so hyphens do not shift the pairs: "a3" makes 0x0A,
    // then 0xA3.
    b[digit / 2] = static_cast<uint8_t>(b[digit / 2] << 4 | v);
    ++digit;
  }
  return Uuid(b);
}

std::string Uuid::to_simple() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[bytes_[i] >> 4];
    out[2 * i + 1] = kDigits[bytes_[i] & 0x0F];
  }
  return out;
}

std::string Uuid::to_string() const {
  const std::string s = to_simple();
  std::string out;
  out.reserve(36);
  out.append(s, 0, 8).push_back('-');
  out.append(s, 8, 4).push_back('-');
  out.append(s, 12, 4).push_back('-');
  out.append(s, 16, 4).push_back('-');
  out.append(s, 20, 12);
  return out;
}

uint64_t Uuid::v7_millis() const {
  uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = ms << 8 | bytes_[i];
  return ms;
}

}  // namespace qlr::platform
