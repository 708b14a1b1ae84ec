// Collects trace lines while alive and restores the quiet default.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace.h"

namespace qlr::test {

class TraceCapture {
 public:
  // `filter` in the trace filter's syntax ("trace", "target=debug", ...).
  explicit TraceCapture(std::string_view filter = "trace") {
    platform::trace::set_filter(platform::trace::Filter::parse(filter).value());
    platform::trace::set_writer(&TraceCapture::write, this);
  }
  ~TraceCapture() {
    platform::trace::set_filter(platform::trace::Filter());
    platform::trace::reset_writer();
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Whether a line holds both texts (a level name and a message, say).
  bool saw(std::string_view a, std::string_view b) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
  }

 private:
  static void write(void* self, std::string_view line) {
    auto* me = static_cast<TraceCapture*>(self);
    std::lock_guard lock(me->mu_);
    me->lines_.emplace_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace qlr::test
