#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tracker::concurrency {

// Lets at most `capacity` holders through at once. TryAcquire refuses at once
// when every place is taken; Acquire waits, and waiters go through in arrival
// order (a TryAcquire never overtakes them). Holders and waiters may be on any
// thread. Made with std::make_shared: a permit keeps its limiter alive.
class Limiter : public std::enable_shared_from_this<Limiter> {
 public:
  // A place held, given back when the permit is dropped.
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    // The place held before is given back: a permit holds one place at most.
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        if (limiter_) limiter_->Release();
        limiter_ = std::move(other.limiter_);
      }
      return *this;
    }
    ~Permit() {
      if (limiter_) limiter_->Release();
    }

   private:
    friend class Limiter;
    explicit Permit(std::shared_ptr<Limiter> limiter) : limiter_(std::move(limiter)) {}
    std::shared_ptr<Limiter> limiter_;
  };

  explicit Limiter(std::size_t capacity) : capacity_(capacity) {}

  // A place, or nothing when every place is taken or somebody waits for one.
  std::optional<Permit> TryAcquire();

  // Completes once the caller holds a place.
  boost::asio::awaitable<Permit> Acquire();

  // The places held now.
  std::size_t in_use() const;

 private:
  using Waiter = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  void Release();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  // Only while every place is held: a place given back passes to the first.
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace tracker::concurrency
