#pragma once

// Helpers shared by the database tests: running a coroutine to its end, and a
// pool with its own io_context.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/pool.h"

namespace tracker::database {

// Runs every work item on `io` with `threads` threads until nothing is left to
// do, and gives their results in order.
template <class T>
std::vector<T> RunAllToEnd(boost::asio::io_context& io,
                           std::vector<boost::asio::awaitable<T>> works, int threads = 1) {
  std::vector<std::optional<T>> results(works.size());
  std::vector<std::exception_ptr> failures(works.size());
  for (size_t i = 0; i < works.size(); ++i) {
    boost::asio::co_spawn(io, std::move(works[i]),
                          [&results, &failures, i](std::exception_ptr error, T value) {
                            failures[i] = error;
                            results[i].emplace(std::move(value));
                          });
  }
  io.restart();
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& helper : helpers) helper.join();
  std::vector<T> out;
  for (size_t i = 0; i < works.size(); ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    out.push_back(std::move(*results[i]));
  }
  return out;
}

template <class T>
T RunToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::vector<boost::asio::awaitable<T>> works;
  works.push_back(std::move(work));
  return std::move(RunAllToEnd(io, std::move(works)).front());
}

// A pool with an io_context of its own.
struct TestPool {
  explicit TestPool(const std::string& connection_string, PoolOptions options = {})
      : ctx{&io}, pool(NewPool(ctx, connection_string, options).value()) {}

  boost::asio::io_context io;
  Context ctx;
  std::shared_ptr<Pool> pool;
};

// A loopback TCP socket on a port of the kernel's choice; listening or not.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (listening && listen(fd_, 8) != 0)) {
      ADD_FAILURE() << "cannot set up a loopback socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace tracker::database
