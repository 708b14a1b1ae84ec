// The session's part of the statement contexts of process (query.h),
// kept by its caller.
#pragma once

#include <memory>

namespace qlr::engine::exe {

// The session's part of the root context of process, kept by a caller
// that runs many queries on one datastore (a store): the datastore's
// handles and the session's four values, built once and shared read-only
// by every statement context of the same session fields, each statement's
// own context a child holding its variables. Safe to share between
// threads; it holds the datastore's handles, so it must not outlive the
// datastore.
class SessionFrame {
 public:
  SessionFrame();
  ~SessionFrame();
  SessionFrame(const SessionFrame&) = delete;
  SessionFrame& operator=(const SessionFrame&) = delete;

  struct State;
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qlr::engine::exe
