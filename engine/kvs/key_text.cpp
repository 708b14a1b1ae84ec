/*
 * Turns keys, byte strings and optional values into one-line text that shows unprintable bytes
 * too.
 */
#include "engine/kvs/key_text.h"

namespace qlr::engine::kvs {

std::string print_key(const Key& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(key.size());
  for (uint8_t b : key) {
    switch (b) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      // Escaping the backslash keeps a real newline, shown as \n, distinct from a key that holds a
      // backslash and an n, shown as \\n.
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      default:
        if (b >= 0x20 && b <= 0x7E) {
          out.push_back(static_cast<char>(b));
        } else {
          out += "\\x";
          // High four bits first, always two digits: byte 10 would be 0a and byte 255 is ff.
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        }
    }
  }
  return out;
}

std::string print_range(const Key& start, const Key& end) { return print_key(start) + ".." + print_key(end); }

std::string debug_bytes(const uint8_t* data, size_t size) {
  std::string out = "[";
  for (size_t i = 0; i < size; ++i) {
    if (i) out += ", ";
    out += std::to_string(data[i]);
  }
  out += "]";
  return out;
}

// Version 0 prints as Some(0), since the test is for presence and not for the number.
std::string debug_version(const Version& v) { return v ? "Some(" + std::to_string(*v) + ")" : "None"; }

std::string debug_check(const std::optional<Val>& v) { return v ? "Some(" + debug_bytes(*v) + ")" : "None"; }

}  // namespace qlr::engine::kvs
