/*
 * Looks up one environment variable and converts it by the rule of the wanted type. The typed
 * readers all go through read_setting, so text that is not valid UTF-8 counts as unset for each of
 * them. Nothing is cached here: every call looks the variable up again.
 */
#include "engine/cnf/setting_read.h"

#include "engine/cnf/setting_parse.h"
#include "platform/env.h"

namespace qlr::engine::cnf {

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // impossible lead.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the lead byte's payload bits: for length 2 the mask is 0x7F >> 2 = 0x1F.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_setting(std::string_view name) {
  auto v = platform::env_get(name);
  if (!v || !valid_utf8(*v)) return std::nullopt;
  return v;
}

uint64_t read_u64(std::string_view name, uint64_t fallback) {
  auto t = read_setting(name);
  // The fallback replaces only unset or refused text; an explicit "0" is kept.
  return t ? parse_u64(*t).value_or(fallback) : fallback;
}

uint32_t read_u32(std::string_view name, uint32_t fallback) {
  auto t = read_setting(name);
  return t ? parse_u32(*t).value_or(fallback) : fallback;
}

int32_t read_i32(std::string_view name, int32_t fallback) {
  auto t = read_setting(name);
  return t ? parse_i32(*t).value_or(fallback) : fallback;
}

double read_f64(std::string_view name, double fallback) {
  auto t = read_setting(name);
  return t ? parse_f64(*t).value_or(fallback) : fallback;
}

uint64_t read_byte_size(std::string_view name, uint64_t fallback) {
  auto t = read_setting(name);
  if (!t) return fallback;
  // The parser's error message is dropped, so a bad size looks the same as an unset one.
  return parse_byte_size(*t).value_or(fallback);
}

bool read_strict_flag(std::string_view name) {
  auto t = read_setting(name);
  return t && strict_flag(*t);
}

bool read_parsed_flag(std::string_view name) {
  auto t = read_setting(name);
  // An unset variable counts as true here, but as false in read_strict_flag.
  return !t || parsed_flag(*t);
}

// Even the text "false" gives true.
bool read_presence_flag(std::string_view name) { return read_setting(name).has_value(); }

std::string read_text(std::string_view name, std::string_view fallback) {
  auto t = read_setting(name);
  return t ? *t : std::string(fallback);
}

}  // namespace qlr::engine::cnf
