#pragma once

#include <libpq-fe.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/database/client.h"
#include "internal/error/error.h"

namespace tracker::database {

using OwnedResult = std::unique_ptr<PGresult, ResultDeleter>;

// The outcome of a statement that reached the server: its result, or the error
// the server reported while running it.
struct Executed {
  ResultPtr result;
  std::optional<Error> server_error;
};

// Asio waits on a duplicate of libpq's socket, so that each of them closes its
// own descriptor and libpq's stays valid until PQfinish.
class SocketWatch {
 public:
  static Result<SocketWatch> Open(const boost::asio::any_io_executor& executor, int fd);

  // Watches from the reactor of `executor` from now on, so that readiness wakes
  // the thread that waits.
  Result<void> MoveTo(const boost::asio::any_io_executor& executor);

  // Completes when the socket is ready for `what` (or has failed).
  boost::asio::awaitable<boost::system::error_code> Wait(
      boost::asio::posix::descriptor_base::wait_type what);

 private:
  explicit SocketWatch(boost::asio::posix::stream_descriptor descriptor)
      : descriptor_(std::move(descriptor)) {}

  boost::asio::posix::stream_descriptor descriptor_;
};

// One established server connection in non-blocking mode, used by one
// operation at a time. A connection that failed once is never used again.
class Connection {
 public:
  Connection(PGconn* conn, SocketWatch watch);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a statement with binary arguments and results. The first run of a
  // text on this connection prepares it and learns its parameter types; later
  // runs take one round trip. Preparing, counting and encoding the arguments
  // fail before anything runs; an error while running is the server error.
  boost::asio::awaitable<Result<Executed>> Execute(std::string_view sql, const Args& args);

  // Runs a statement without arguments over the simple protocol (transaction
  // control, the ping).
  boost::asio::awaitable<Result<Executed>> ExecuteSimple(std::string_view sql);

  // True while the connection can serve another operation: nothing failed and
  // no transaction is open.
  bool Reusable() const;

  // A cheap check before an idle connection is used again: false once the
  // server has closed it or sent something unasked (a termination notice).
  bool LooksAlive() const;

  // Watches the socket from the reactor of `executor` from now on; a failure
  // breaks the connection.
  Result<void> MoveTo(const boost::asio::any_io_executor& executor);

  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }
  uint64_t prepares() const { return prepares_; }

 private:
  struct Statement {
    std::string name;
    std::vector<Oid> param_types;
  };

  boost::asio::awaitable<Result<const Statement*>> Prepared(std::string_view sql);
  boost::asio::awaitable<Result<Executed>> Finish();
  boost::asio::awaitable<Result<void>> Flush();
  // The next result of the running command, null when it has no more.
  boost::asio::awaitable<Result<OwnedResult>> NextResult();
  std::unexpected<Error> Broken(std::string text);

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  PGconn* conn_;
  SocketWatch watch_;
  std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
  std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> statements_;
  uint64_t prepares_ = 0;
  bool broken_ = false;
};

}  // namespace tracker::database
