// The records declared with the journal operation set.
#pragma once

#include "model/event.h"
#include "model/ids.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qlr::platform {
template <class T>
class Receiver;
}

namespace qlr::ports {

// A present list keeps only the events whose stream, class or name is in
// it; an absent list keeps all.
struct JournalFilter {
  std::optional<std::vector<model::StreamId>> streams;
  std::optional<std::vector<model::EventClass>> classes;
  std::optional<std::vector<std::string>> names;

  [[nodiscard]] bool keeps(const model::Event& event) const;
  friend bool operator==(const JournalFilter&, const JournalFilter&) = default;
};

struct WaitRequest {
  std::optional<std::uint64_t> after;  // else the position of the checkpoint `name`
  std::string name;                    // the waiter's name, also its checkpoint's
  JournalFilter filter;
};

// Queue capacity of a waiter: events the store may hold for it unread.
inline constexpr std::size_t kSubscriptionCapacity = 256;

struct Subscription {
  std::string name;
  // The receiving end of the waiter's queue; include "platform/channel.h" to use it.
  std::shared_ptr<platform::Receiver<model::Event>> events;
};

}  // namespace qlr::ports
