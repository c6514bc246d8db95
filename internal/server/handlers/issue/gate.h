#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace tracker::server::handlers::issue {

// Lets at most a number of holders through at once; the others wait in
// arrival order. Holders and waiters may be on any thread.
class Gate : public std::enable_shared_from_this<Gate> {
 public:
  // A place taken through the gate, given back when the place is dropped.
  class Place {
   public:
    explicit Place(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    Place(Place&&) noexcept = default;
    Place& operator=(Place&&) noexcept = default;
    ~Place() {
      if (gate_) gate_->Leave();
    }

   private:
    std::shared_ptr<Gate> gate_;
  };

  explicit Gate(std::size_t places) : free_(places) {}

  // Completes once the caller has a place.
  boost::asio::awaitable<Place> Enter();

 private:
  using Waiter = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  void Leave();

  std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace tracker::server::handlers::issue
