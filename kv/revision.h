// The versioned binary encoding of stored records: variable-length
// little-endian integers (one byte up to 250; 251/252/253 announce 2/4/8
// bytes), one-byte booleans, length-prefixed UTF-8 text. Failures are the
// encoding's display texts, which the store wraps in RevisionError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qlr::kv {

class RevWriter {
 public:
  void uint(uint64_t v);
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void text(std::string_view s);
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

class RevReader {
 public:
  explicit RevReader(std::string_view data) : data_(data) {}
  Result<uint64_t, std::string> uint(uint64_t max = UINT64_MAX);
  Result<bool, std::string> boolean();
  Result<std::string, std::string> text();
  bool at_end() const { return pos_ == data_.size(); }

 private:
  Result<void, std::string> need(size_t n);
  std::string_view data_;
  size_t pos_ = 0;
};

std::string invalid_revision_text(uint64_t revision, const char* type);
std::string invalid_discriminant_text(uint64_t index, const char* type, uint64_t revision);

}  // namespace qlr::kv
