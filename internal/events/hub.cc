/*
 * Passes each published event to the streams of this process as one shared text. Publish formats
 * the frame once and posts one task per group; the task runs on the group's executor and hands the
 * frame to each member's Deliver, which queues it and wakes the coroutine in Next. The mutex
 * guards only the list of groups. A group's members and a subscription's queue have no lock, so
 * they must be touched only on that group's thread.
 */
#include "internal/events/hub.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tracker::events {

namespace asio = boost::asio;

// The streams of one thread.
struct Subscription::Group {
  asio::any_io_executor executor;
  const void* context = nullptr;  // the io_context that runs the thread
  std::vector<Subscription*> members;
};

namespace {

const void* ContextOf(const asio::any_io_executor& executor) {
  return &asio::query(executor, asio::execution::context);
}

}  // namespace

// hub_ is declared before group_, so it is already set when Join is called through it.
Subscription::Subscription(std::shared_ptr<Hub> hub, const asio::any_io_executor& executor)
    : hub_(std::move(hub)), group_(hub_->Join(executor)), wake_(executor) {
  group_->members.push_back(this);
}

Subscription::~Subscription() { std::erase(group_->members, this); }

void Subscription::Deliver(const Frame& frame) {
  if (overflowed_) return;
  waiting_bytes_ += frame->size();
  // The limit is 262144 bytes: with 262000 waiting, a frame of 200 makes 262200 and the whole
  // queue is dropped. overflowed_ is never reset, so later frames are ignored.
  if (waiting_bytes_ > Hub::kMaxWaitingBytes) {
    overflowed_ = true;
    waiting_.clear();
  } else {
    waiting_.push_back(frame);
  }
  wake_.cancel();
}

asio::awaitable<std::string> Subscription::Next(std::chrono::steady_clock::duration timeout) {
  if (waiting_.empty() && !overflowed_) {
    wake_.expires_after(timeout);
    // Deliver and Wake cancel the timer; as_tuple returns that as an error code instead of
    // throwing, so a wake and a timeout both go on to collect the queue.
    co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  std::string joined;
  joined.reserve(waiting_bytes_);
  for (const Frame& frame : waiting_) joined += *frame;
  waiting_.clear();
  waiting_bytes_ = 0;
  co_return joined;
}

std::unique_ptr<Hub::Place> Hub::Reserve() {
  std::optional<Place> place = streams_->TryAcquire();
  if (!place) return nullptr;
  return std::make_unique<Place>(std::move(*place));
}

std::shared_ptr<Subscription::Group> Hub::Join(const asio::any_io_executor& executor) {
  std::lock_guard hold(mutex_);
  const void* context = ContextOf(executor);
  auto found = std::find_if(groups_.begin(), groups_.end(),
                            [&](const auto& group) { return group->context == context; });
  if (found != groups_.end()) return *found;
  groups_.push_back(std::make_shared<Subscription::Group>(executor, context));
  return groups_.back();
}

void Hub::Publish(const Kind& kind, std::string_view data) {
  const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto frame = std::make_shared<const std::string>(
      fmt::format("id: {}\nevent: {}\ndata: {}\n\n", id, kind.name, data));
  std::vector<std::shared_ptr<Subscription::Group>> groups;
  {
    std::lock_guard hold(mutex_);
    groups = groups_;
  }
  for (const auto& group : groups) {
    // The task shares ownership of the group and the frame, so both last until it has run.
    asio::post(group->executor, [group, frame] {
      for (Subscription* member : group->members) member->Deliver(frame);
    });
  }
}

std::shared_ptr<Hub> NewHub() { return std::make_shared<Hub>(); }

}  // namespace tracker::events
