#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "internal/http/drain.h"

namespace tracker::server {

// Single-threaded io_contexts, each run by a thread of its own, over which the
// connections are spread. A connection's reads, writes and timers stay on one
// thread, so they need no strand, and the threads share no run queue (one
// io_context run by many threads spends its time in the queue's lock).
// A request's database work runs on its connection's thread too: the pool
// runs each statement on its caller's thread.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(unsigned count);
  ~ConnectionThreads();  // stops and joins the threads
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void Start();
  // Asks every thread to end; safe from any thread.
  void Stop();
  // Begins the drain on every thread; safe from any thread.
  void BeginDrain();

  // A thread's executor and its drain, which is used on that thread only.
  struct Slot {
    boost::asio::any_io_executor executor;
    http::Drain& drain;
  };

  // The next thread in turn. Called by one caller at a time.
  Slot Next();

 private:
  struct Thread {
    http::Drain drain;  // outlives the io_context, whose connections leave it as they go
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running{
        io.get_executor()};
    std::jthread runner;
  };

  std::vector<std::unique_ptr<Thread>> threads_;
  std::size_t next_ = 0;
};

}  // namespace tracker::server
