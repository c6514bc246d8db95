#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace tracker::server::handlers::auth {

// Bounds the password checks of sign-ins: at most `capacity` are under way at
// once, running on the hashing workers or queued for them; one more is refused
// at once instead of waiting. Safe for concurrent use.
class CheckSlots {
 public:
  explicit CheckSlots(size_t capacity) : capacity_(capacity) {}

  // Held for the whole of one check.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (slots_ != nullptr) slots_->in_use_.fetch_sub(1, std::memory_order_release);
    }

   private:
    friend class CheckSlots;
    explicit Slot(CheckSlots* slots) : slots_(slots) {}
    CheckSlots* slots_;
  };

  // A slot, or nothing when every one is taken.
  std::optional<Slot> TryTake() {
    size_t used = in_use_.load(std::memory_order_relaxed);
    do {
      if (used >= capacity_) return std::nullopt;
    } while (!in_use_.compare_exchange_weak(used, used + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed));
    return Slot(this);
  }

 private:
  const size_t capacity_;
  std::atomic<size_t> in_use_{0};
};

}  // namespace tracker::server::handlers::auth
