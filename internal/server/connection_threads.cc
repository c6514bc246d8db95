/*
 * Builds a fixed pool of event loops, runs each on a thread of its own and hands them out round
 * robin to new connections.
 */
#include "internal/server/connection_threads.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace tracker::server {

ConnectionThreads::ConnectionThreads(unsigned count) {
  // A count of 0 still gives one thread, so Next() has an element to index and does not take a
  // remainder by zero.
  for (unsigned i = 0; i < std::max(count, 1u); ++i) threads_.push_back(std::make_unique<Thread>());
}

ConnectionThreads::~ConnectionThreads() { Stop(); }

void ConnectionThreads::Start() {
  for (const auto& thread : threads_) {
    thread->runner = std::jthread([&io = thread->io] { io.run(); });
  }
}

void ConnectionThreads::Stop() {
  for (const auto& thread : threads_) thread->io.stop();
}

void ConnectionThreads::BeginDrain() {
  for (const auto& thread : threads_) {
    // Drain has no lock, so Begin() is posted to run on the thread that owns it.
    boost::asio::post(thread->io, [&drain = thread->drain] { drain.Begin(); });
  }
}

ConnectionThreads::Slot ConnectionThreads::Next() {
  Thread& thread = *threads_[next_];
  next_ = (next_ + 1) % threads_.size();
  return {thread.io.get_executor(), thread.drain};
}

}  // namespace tracker::server
