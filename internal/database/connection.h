#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/concurrency/one_shot.h"
#include "internal/database/client.h"
#include "internal/database/text_hash.h"
#include "internal/error/error.h"

namespace tracker::database {

using OwnedResult = std::unique_ptr<PGresult, ResultDeleter>;

// The outcome of a statement that reached the server: its result, or the error
// the server reported while running it.
struct Executed {
  ResultPtr result;
  std::optional<Error> server_error;
};

// The outcomes of statements sent together with one sync, and what the server
// reported at that sync: outside a transaction block the sync commits them, and
// a refused commit is that error.
struct ExecutedTogether {
  std::vector<Result<Executed>> outcomes;
  std::optional<Error> at_end;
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

// A notification of a channel that a connection listens to.
struct Notification {
  std::string channel;
  std::string payload;
};

// One established server connection in non-blocking pipeline mode. Statements
// travel in one pipeline, each followed by its own sync, so that several can be
// in flight at once and one failing leaves the others alone; their answers come
// back in order. All statements in flight at a time must come from coroutines on
// one executor (the connection's state has no lock). A connection that failed
// once is never used again.
class Connection : public std::enable_shared_from_this<Connection> {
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

  // Sends every statement before waiting for the first answer, with one sync:
  // one round trip for all. Gives one outcome per statement, in order; after
  // the first that fails, the rest do not run (sending stops at one that cannot
  // be sent). For a transaction block already open.
  boost::asio::awaitable<ExecutedTogether> ExecuteEach(const std::vector<Statement>& statements);

  // The same as one transaction of its own, outside any block: the server
  // commits it at the sync, or rolls it back at the first that fails; one that
  // cannot be sent rolls back those sent before it.
  boost::asio::awaitable<ExecutedTogether> ExecuteAsTransaction(
      const std::vector<Statement>& statements);

  // Runs a statement without arguments or parameters (transaction control, the
  // ping).
  boost::asio::awaitable<Result<Executed>> ExecuteSimple(std::string_view sql);

  // Leaves pipeline mode for good and waits until the server sends
  // notifications; gives them in the order they came. Only for a connection
  // that runs nothing more (a listening one): libpq reads notifications only
  // outside a pipeline. Fails once the connection is lost.
  boost::asio::awaitable<Result<std::vector<Notification>>> AwaitNotifications();

  // True once the connection has failed; it serves nothing more.
  bool Failed() const;

  // True while the connection can serve another operation: nothing failed,
  // nothing is in flight and no transaction is open.
  bool Reusable() const;

  // True while no statement is in flight.
  bool Idle() const { return jobs_.empty(); }

  // A cheap check before an idle connection is used again: false once the
  // server has closed it or sent something unasked (a termination notice).
  bool LooksAlive() const;

  // Watches the socket from the reactor of `executor` from now on; a failure
  // breaks the connection. Only while idle.
  Result<void> MoveTo(const boost::asio::any_io_executor& executor);

  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }
  uint64_t prepares() const { return prepares_.load(std::memory_order_relaxed); }

 private:
  struct PreparedStatement {
    std::string name;
    std::vector<Oid> param_types;
  };
  struct Job;

  boost::asio::awaitable<Result<const PreparedStatement*>> Prepared(std::string_view sql);
  boost::asio::awaitable<Result<const PreparedStatement*>> Prepare(std::string_view sql);
  // Writes a statement into the pipeline, not yet followed by a sync.
  Result<void> Send(const PreparedStatement& statement, const Args& args);
  // ExecuteEach, ending the implicit transaction of what was sent with a
  // rollback when a statement could not be sent.
  boost::asio::awaitable<ExecutedTogether> SendTogether(const std::vector<Statement>& statements,
                                                        bool roll_back_unsent);
  // Ends what was written with a sync, flushes it and waits for the answers;
  // a failure on the way is the job's.
  boost::asio::awaitable<void> Submit(Job& job);
  // The outcome of the job's statement number `index`.
  Result<Executed> Outcome(Job& job, size_t index);
  boost::asio::awaitable<Result<void>> Flush();
  // Hands each answer to the job at the front, while jobs are queued; `self`
  // keeps the connection while a wait is pending.
  boost::asio::awaitable<void> Read(std::shared_ptr<Connection> self);
  boost::asio::awaitable<Result<OwnedResult>> NextResult();
  void FailAll(const Error& error);
  std::unexpected<Error> Broken(std::string text);

  template <class T>
  using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

  PGconn* conn_;
  SocketWatch watch_;
  std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
  TextMap<PreparedStatement> statements_;
  // Texts being prepared: a statement that needs one waits for its signal.
  TextMap<std::shared_ptr<concurrency::OneShot>> preparing_;
  std::deque<Job*> jobs_;  // sent, waiting for their answers, in order
  bool reading_ = false;   // Read() runs
  std::atomic<uint64_t> prepares_ = 0;
  bool broken_ = false;
};

}  // namespace tracker::database
