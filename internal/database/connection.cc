#include "internal/database/connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <system_error>

#include "internal/database/encode.h"
#include "internal/database/server_error.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;
using WaitType = asio::posix::descriptor_base::wait_type;

constexpr std::string_view kLostWhileSending = "database connection lost while sending a statement";
constexpr std::string_view kLostWhileReading =
    "database connection lost while waiting for the result";

// Preparing answers with the prepare, the describe and the sync, each of the
// first two followed by an end marker.
constexpr int kMaxPrepareReplies = 5;

}  // namespace

Result<SocketWatch> SocketWatch::Open(const asio::any_io_executor& executor, int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return Fail("cannot watch the database socket: " + std::system_category().message(errno));
  }
  asio::posix::stream_descriptor descriptor(executor);
  boost::system::error_code error;
  descriptor.assign(copy, error);
  if (error) {
    close(copy);
    return Fail("cannot watch the database socket: " + error.message());
  }
  return SocketWatch(std::move(descriptor));
}

Result<void> SocketWatch::MoveTo(const asio::any_io_executor& executor) {
  // A descriptor belongs to the reactor of its io_context.
  if (&asio::query(descriptor_.get_executor(), asio::execution::context) ==
      &asio::query(executor, asio::execution::context)) {
    return {};
  }
  const int fd = descriptor_.release();
  asio::posix::stream_descriptor moved(executor);
  boost::system::error_code error;
  moved.assign(fd, error);
  if (error) {
    close(fd);
    return Fail("cannot watch the database socket: " + error.message());
  }
  descriptor_ = std::move(moved);
  return {};
}

asio::awaitable<boost::system::error_code> SocketWatch::Wait(WaitType what) {
  // Asio re-arms the descriptor for every wait, so readiness that arrived
  // before the wait started is not lost.
  auto [error] = co_await descriptor_.async_wait(what, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

Connection::Connection(PGconn* conn, SocketWatch watch) : conn_(conn), watch_(std::move(watch)) {}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::Reusable() const {
  return !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool Connection::LooksAlive() const {
  char byte;
  const ssize_t peeked = recv(PQsocket(conn_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

Result<void> Connection::MoveTo(const asio::any_io_executor& executor) {
  if (Result<void> moved = watch_.MoveTo(executor); !moved) return Broken(moved.error().message);
  return {};
}

std::unexpected<Error> Connection::Broken(std::string text) {
  broken_ = true;
  return std::unexpected(Error{std::move(text)});
}

asio::awaitable<Result<Executed>> Connection::Execute(std::string_view sql, const Args& args) {
  Result<const Statement*> prepared = co_await Prepared(sql);
  if (!prepared) co_return std::unexpected(prepared.error());
  const Statement& statement = **prepared;
  if (args.size() != statement.param_types.size()) {
    co_return Fail(
        fmt::format("expected {} arguments, got {}", statement.param_types.size(), args.size()));
  }
  EncodedArgs encoded;
  if (Result<void> ok = EncodeArgs(args, statement.param_types, encoded); !ok) {
    co_return std::unexpected(ok.error());
  }
  if (!PQsendQueryPrepared(conn_, statement.name.c_str(), static_cast<int>(args.size()),
                           encoded.values.data(), encoded.lengths.data(), encoded.formats.data(),
                           /*resultFormat=*/1)) {
    co_return Broken(std::string(kLostWhileSending));
  }
  co_return co_await Finish();
}

asio::awaitable<Result<Executed>> Connection::ExecuteSimple(std::string_view sql) {
  if (!PQsendQuery(conn_, std::string(sql).c_str())) {
    co_return Broken(std::string(kLostWhileSending));
  }
  co_return co_await Finish();
}

asio::awaitable<Result<const Connection::Statement*>> Connection::Prepared(std::string_view sql) {
  if (auto known = statements_.find(sql); known != statements_.end()) co_return &known->second;

  // Prepare and describe travel together in one pipeline: one round trip.
  std::string text(sql);
  Statement statement{fmt::format("tracker_{}", ++prepares_), {}};
  if (!PQenterPipelineMode(conn_) ||
      !PQsendPrepare(conn_, statement.name.c_str(), text.c_str(), 0, nullptr) ||
      !PQsendDescribePrepared(conn_, statement.name.c_str()) || !PQpipelineSync(conn_)) {
    co_return Broken(std::string(kLostWhileSending));
  }
  if (Result<void> flushed = co_await Flush(); !flushed) co_return std::unexpected(flushed.error());

  OwnedResult replies[2];
  int kept = 0;
  for (int reply = 0;; ++reply) {
    if (reply == kMaxPrepareReplies)
      co_return Broken("unexpected reply while preparing a statement");
    Result<OwnedResult> next = co_await NextResult();
    if (!next) co_return std::unexpected(next.error());
    if (!*next) continue;  // the end of one command's results
    if (PQresultStatus(next->get()) == PGRES_PIPELINE_SYNC) break;
    if (kept < 2) replies[kept++] = std::move(*next);
  }
  if (!PQexitPipelineMode(conn_) || kept != 2) {
    co_return Broken("unexpected reply while preparing a statement");
  }
  for (const OwnedResult& reply : replies) {
    if (PQresultStatus(reply.get()) == PGRES_COMMAND_OK) continue;
    if (std::optional<Error> error = ServerError(reply.get())) co_return std::unexpected(*error);
    // The describe of a failed prepare is aborted; the prepare carried the error.
    if (PQresultStatus(reply.get()) != PGRES_PIPELINE_ABORTED) {
      co_return Broken("unexpected reply while preparing a statement");
    }
  }
  const PGresult* described = replies[1].get();
  for (int i = 0; i < PQnparams(described); ++i) {
    statement.param_types.push_back(PQparamtype(described, i));
  }
  auto [entry, added] = statements_.emplace(std::move(text), std::move(statement));
  co_return &entry->second;
}

asio::awaitable<Result<Executed>> Connection::Finish() {
  if (Result<void> flushed = co_await Flush(); !flushed) co_return std::unexpected(flushed.error());
  Executed executed;
  bool answered = false;
  // The first result is the statement's; the rest are drained.
  for (;;) {
    Result<OwnedResult> next = co_await NextResult();
    if (!next) {
      // A server that ends the connection reports why first; keep that text.
      if (answered) break;
      co_return std::unexpected(next.error());
    }
    if (!*next) break;
    if (answered) continue;
    answered = true;
    switch (PQresultStatus(next->get())) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        executed.result = ResultPtr(next->release(), ResultDeleter{});
        break;
      case PGRES_FATAL_ERROR:
      case PGRES_NONFATAL_ERROR:
        executed.server_error = ServerError(next->get());
        if (!executed.server_error) co_return Broken(std::string(kLostWhileReading));
        break;
      default:
        // COPY and the like would leave the connection in a state of its own.
        co_return Broken(
            fmt::format("unsupported result status {}", PQresStatus(PQresultStatus(next->get()))));
    }
  }
  if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
  co_return executed;
}

asio::awaitable<Result<void>> Connection::Flush() {
  for (;;) {
    const int pending = PQflush(conn_);
    if (pending == 0) co_return Result<void>();
    if (pending < 0) co_return Broken(std::string(kLostWhileSending));
    const boost::system::error_code failed = co_await watch_.Wait(WaitType::wait_write);
    if (failed) co_return Broken(std::string(kLostWhileSending));
  }
}

asio::awaitable<Result<OwnedResult>> Connection::NextResult() {
  while (PQisBusy(conn_)) {
    const boost::system::error_code failed = co_await watch_.Wait(WaitType::wait_read);
    if (failed || !PQconsumeInput(conn_)) co_return Broken(std::string(kLostWhileReading));
  }
  co_return OwnedResult(PQgetResult(conn_));
}

}  // namespace tracker::database
