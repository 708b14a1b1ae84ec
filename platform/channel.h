// Bounded multi-producer, multi-consumer channel.
//
// Senders block while the channel is full; receivers block while it is
// empty. The channel closes when the last sender goes (or one calls close):
// receivers then drain what was sent and see `closed`. When the last
// receiver goes, sends fail at once, handing the value back, and
// `receivers_gone()` fires so a producer waiting elsewhere can give up.
// Operations other than copy, move and destruction need a handle made by
// make_channel (not default-constructed or moved-from).
#pragma once

#include "platform/result.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace qlr::platform {

enum class RecvError { closed, empty, timed_out };

enum class SendFailure { closed, full };

template <class T>
struct SendError {
  SendFailure reason;
  T value;  // handed back to the sender
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mu;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool closed = false;           // no more sends; receivers drain
  std::stop_source receivers_gone;

  void close_locked() {
    closed = true;
    not_empty.notify_all();
    not_full.notify_all();
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  Sender(const Sender& other) : Sender(other.s_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Blocks while full. Fails with `closed` once the channel is closed or no
  // receiver is left.
  Result<void, SendError<T>> send(T value) {
    std::unique_lock lock(s_->mu);
    s_->not_full.wait(lock, [&] { return s_->closed || s_->items.size() < s_->capacity; });
    if (s_->closed) return fail(SendError<T>{SendFailure::closed, std::move(value)});
    s_->items.push_back(std::move(value));
    s_->not_empty.notify_one();
    return {};
  }

  Result<void, SendError<T>> try_send(T value) {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return fail(SendError<T>{SendFailure::closed, std::move(value)});
    if (s_->items.size() >= s_->capacity)
      return fail(SendError<T>{SendFailure::full, std::move(value)});
    s_->items.push_back(std::move(value));
    s_->not_empty.notify_one();
    return {};
  }

  // Closes the channel for everyone; items already sent stay receivable.
  void close() {
    std::lock_guard lock(s_->mu);
    s_->close_locked();
  }

  bool is_closed() const {
    std::lock_guard lock(s_->mu);
    return s_->closed;
  }

  // Requested once no receiver is left.
  std::stop_token receivers_gone() const { return s_->receivers_gone.get_token(); }

 private:
  void release() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    if (--s_->senders == 0) s_->close_locked();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->receivers;
  }
  Receiver(const Receiver& other) : Receiver(other.s_) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  ~Receiver() { release(); }

  // Blocks while empty and open; `closed` once closed and drained.
  Result<T, RecvError> recv() {
    std::unique_lock lock(s_->mu);
    s_->not_empty.wait(lock, [&] { return s_->closed || !s_->items.empty(); });
    return take_locked();
  }

  Result<T, RecvError> try_recv() {
    std::lock_guard lock(s_->mu);
    if (s_->items.empty() && !s_->closed) return fail(RecvError::empty);
    return take_locked();
  }

  Result<T, RecvError> recv_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(s_->mu);
    if (!s_->not_empty.wait_for(lock, timeout,
                                [&] { return s_->closed || !s_->items.empty(); }))
      return fail(RecvError::timed_out);
    return take_locked();
  }

  // Closes the channel: senders fail from now on (and see receivers_gone),
  // and receiving fails once the items already sent are taken.
  void close() {
    {
      std::lock_guard lock(s_->mu);
      s_->close_locked();
    }
    s_->receivers_gone.request_stop();
  }

 private:
  Result<T, RecvError> take_locked() {
    if (s_->items.empty()) return fail(RecvError::closed);
    T value = std::move(s_->items.front());
    s_->items.pop_front();
    s_->not_full.notify_one();
    return value;
  }

  void release() {
    if (!s_) return;
    bool last = false;
    {
      std::lock_guard lock(s_->mu);
      if (--s_->receivers == 0) {
        last = true;
        s_->close_locked();
        // Nobody can take them any more; free them now, not with the state.
        s_->items.clear();
      }
    }
    if (last) s_->receivers_gone.request_stop();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qlr::platform
