#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace tracker::server {

// Single-threaded io_contexts, each run by a thread of its own, over which the
// connections are spread. A connection's reads, writes and timers stay on one
// thread, so they need no strand, and the threads share no run queue (one
// io_context run by many threads spends its time in the queue's lock).
// Database work still runs on the background context.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(unsigned count);
  ~ConnectionThreads();  // stops and joins the threads
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void Start();
  // Asks every thread to end; safe from any thread.
  void Stop();

  // The executor of the next context in turn. Called by one caller at a time.
  boost::asio::any_io_executor Next();

 private:
  struct Thread {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running{
        io.get_executor()};
    std::jthread runner;
  };

  std::vector<std::unique_ptr<Thread>> threads_;
  std::size_t next_ = 0;
};

}  // namespace tracker::server
