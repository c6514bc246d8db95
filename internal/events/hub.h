#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/concurrency/limiter.h"
#include "internal/events/kinds.h"

namespace tracker::events {

// One event as every stream sends it: "id: N\nevent: T\ndata: D\n\n", shared.
using Frame = std::shared_ptr<const std::string>;

class Hub;

// A stream's end of the hub, on its connection's thread: events wait here until
// the stream sends them.
class Subscription {
 public:
  Subscription(std::shared_ptr<Hub> hub, const boost::asio::any_io_executor& executor);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Waits until an event arrives or `timeout` passes; the events waiting so far,
  // joined, empty after the timeout.
  boost::asio::awaitable<std::string> Next(std::chrono::steady_clock::duration timeout);

  // True once more events waited than a stream may hold: its client reads too
  // slowly, and the stream ends.
  bool overflowed() const { return overflowed_; }

  // Ends a wait of Next() early, with what has arrived so far.
  void Wake() { wake_.cancel(); }

 private:
  friend class Hub;
  void Deliver(const Frame& frame);

  std::shared_ptr<Hub> hub_;
  struct Group;
  std::shared_ptr<Group> group_;
  boost::asio::steady_timer wake_;
  std::deque<Frame> waiting_;
  size_t waiting_bytes_ = 0;
  bool overflowed_ = false;
};

// Fans every event out to the streams of this process. Streams are grouped by
// the thread that runs them, so that an event costs one hop per thread; each
// group's list is touched only on its own thread.
class Hub : public std::enable_shared_from_this<Hub> {
 public:
  static constexpr size_t kMaxStreams = 10000;
  // What one stream may hold unsent before it is dropped.
  static constexpr size_t kMaxWaitingBytes = 256 * 1024;

  // A place among the streams, given back when dropped.
  using Place = concurrency::Limiter::Permit;

  // A place for one more stream, or nothing when all are taken.
  std::unique_ptr<Place> Reserve();
  size_t open_streams() const { return streams_->in_use(); }

  // Sends an event of `kind` with `data` (one line of JSON) to every stream.
  void Publish(const Kind& kind, std::string_view data);

 private:
  friend class Subscription;
  std::shared_ptr<Subscription::Group> Join(const boost::asio::any_io_executor& executor);

  const std::shared_ptr<concurrency::Limiter> streams_ =
      std::make_shared<concurrency::Limiter>(kMaxStreams);
  std::atomic<uint64_t> next_id_{1};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscription::Group>> groups_;
};

std::shared_ptr<Hub> NewHub();

}  // namespace tracker::events
