#pragma once

#include <boost/asio/awaitable.hpp>

#include "internal/concurrency/one_shot.h"

namespace tracker::http {

// One connection thread's view of the server's drain, which SIGTERM begins:
// the listener has stopped accepting, answers carry "Connection: close", idle
// kept-alive connections close, and the process ends once every connection has
// ended (or the drain's time is up).
//
// A long-lived answer (an event stream) finds its thread's Drain in
// Request::drain and joins it with a Member of its own, whose OnDrain wakes
// it; it then writes its final words (for an event stream, a comment) and
// ends, so that its connection ends and the drain does not wait for its time
// limit. Wait() is for a coroutine that has nothing else to wait for.
//
// Everything here runs on the connection thread that owns the Drain. It holds
// no I/O object, so it may outlive the thread's io_context.
class Drain {
 public:
  // Something that ends early when the drain begins: an idle connection, an
  // event stream.
  class Member {
   public:
    virtual void OnDrain() = 0;

   protected:
    ~Member() = default;

   private:
    friend class Drain;
    Member* previous_ = nullptr;
    Member* next_ = nullptr;
  };

  Drain() = default;
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  bool draining() const { return draining_; }

  // Completes once the drain has begun; at once when it already has. Must be
  // awaited on the drain's thread.
  boost::asio::awaitable<void> Wait();

  // Members join for their lifetime; a member that joins during the drain is
  // not told (it sees draining() instead).
  void Join(Member& member);
  void Leave(Member& member);

  // Marks the drain and tells every member.
  void Begin();

 private:
  bool draining_ = false;
  concurrency::OneShot began_;
  Member* members_ = nullptr;
};

}  // namespace tracker::http
