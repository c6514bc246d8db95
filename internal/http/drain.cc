#include "internal/http/drain.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tracker::http {
namespace {

// A timer that never expires by itself: the drain cancels it.
class Waiter final : public Drain::Member {
 public:
  Waiter(Drain& drain, const boost::asio::any_io_executor& executor)
      : drain_(drain), timer_(executor, boost::asio::steady_timer::time_point::max()) {
    drain_.Join(*this);
  }
  ~Waiter() { drain_.Leave(*this); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  void OnDrain() override { timer_.cancel(); }
  boost::asio::steady_timer& timer() { return timer_; }

 private:
  Drain& drain_;
  boost::asio::steady_timer timer_;
};

}  // namespace

boost::asio::awaitable<void> Drain::Wait() {
  if (draining_) co_return;
  Waiter waiter(*this, co_await boost::asio::this_coro::executor);
  co_await waiter.timer().async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

void Drain::Join(Member& member) {
  member.previous_ = nullptr;
  member.next_ = members_;
  if (members_ != nullptr) members_->previous_ = &member;
  members_ = &member;
}

void Drain::Leave(Member& member) {
  if (member.previous_ != nullptr) {
    member.previous_->next_ = member.next_;
  } else if (members_ == &member) {
    members_ = member.next_;
  }
  if (member.next_ != nullptr) member.next_->previous_ = member.previous_;
  member.previous_ = member.next_ = nullptr;
}

void Drain::Begin() {
  if (draining_) return;
  draining_ = true;
  for (Member* member = members_; member != nullptr;) {
    Member* next = member->next_;  // read first: telling a member may end it
    member->OnDrain();
    member = next;
  }
}

}  // namespace tracker::http
