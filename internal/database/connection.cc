/*
 * Runs statements over one libpq connection in pipeline mode, in coroutines that wait on the
 * socket instead of blocking. A call prepares its text if needed, queues its sends and submits a
 * Job, which adds a sync; a single reader coroutine gives arriving results to the job at the front
 * of jobs_ and wakes its caller at the sync. Answers come in sending order, so jobs_ must keep the
 * order of the syncs. A failed send or read sets broken_ and fails the queued jobs.
 * AwaitNotifications works differently: it leaves pipeline mode and reads the socket itself.
 */
#include "internal/database/connection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/small_vector.hpp>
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

constexpr std::string_view kUnexpectedPrepareReply = "unexpected reply while preparing a statement";
// A statement with kNotSent never left the client; one with kNotRun reached the server, which
// skipped it.
constexpr std::string_view kNotSent = "not sent: an earlier statement could not be sent";
constexpr std::string_view kNotRun = "not run: an earlier statement failed";

// `fd` watched from the reactor of `executor`; the descriptor owns it from
// now on, and it is closed when that fails.
Result<asio::posix::stream_descriptor> Watched(const asio::any_io_executor& executor, int fd) {
  asio::posix::stream_descriptor descriptor(executor);
  boost::system::error_code error;
  descriptor.assign(fd, error);
  if (!error) return descriptor;
  // A failed assign does not take the descriptor, so it would leak without this.
  close(fd);
  return Fail("cannot watch the database socket: " + error.message());
}

}  // namespace

// Watches a duplicate, because the Asio descriptor closes what it owns and libpq must keep its own
// socket open. Both refer to the same open socket, so readiness is the same. CLOEXEC keeps the
// copy out of programs the process starts.
Result<SocketWatch> SocketWatch::Open(const asio::any_io_executor& executor, int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return Fail("cannot watch the database socket: " + std::system_category().message(errno));
  }
  Result<asio::posix::stream_descriptor> descriptor = Watched(executor, copy);
  if (!descriptor) return std::unexpected(descriptor.error());
  return SocketWatch(std::move(*descriptor));
}

Result<void> SocketWatch::MoveTo(const asio::any_io_executor& executor) {
  // A descriptor belongs to the reactor of its io_context.
  if (&asio::query(descriptor_.get_executor(), asio::execution::context) ==
      &asio::query(executor, asio::execution::context)) {
    return {};
  }
  // release() takes the descriptor out of the old reactor without closing it and cancels waits
  // still pending there. If the new reactor refuses it, Watched closes it and this watch has
  // nothing left to wait on, which is why Connection::MoveTo then marks the connection broken.
  Result<asio::posix::stream_descriptor> moved = Watched(executor, descriptor_.release());
  if (!moved) return std::unexpected(moved.error());
  descriptor_ = std::move(*moved);
  return {};
}

asio::awaitable<boost::system::error_code> SocketWatch::Wait(WaitType what) {
  // Asio re-arms the descriptor for every wait, so readiness that arrived
  // before the wait started is not lost.
  auto [error] = co_await descriptor_.async_wait(what, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

// Statements sent and waiting for their answers: the first `wanted` results,
// then the sync that ends them. The connection's reader completes it.
struct Connection::Job {
  // The channel has room for one signal, so Complete may run before Wait begins without the
  // wake-up being lost.
  Job(const asio::any_io_executor& executor, size_t wanted)
      : completed(executor, 1), wanted(wanted) {}

  void Take(OwnedResult result) {
    if (replies.size() < wanted) {
      replies.push_back(std::move(result));
    } else if (!at_end) {
      // Results past the wanted ones are dropped except for the first error among them. A commit
      // that fails at the sync, for example on a deferred constraint, shows up here.
      at_end = ServerError(result.get());
    }
  }
  void Complete() { completed.try_send(boost::system::error_code()); }
  asio::awaitable<void> Wait() {
    co_await completed.async_receive(asio::as_tuple(asio::use_awaitable));
  }

  asio::experimental::channel<void(boost::system::error_code)> completed;
  const size_t wanted;
  boost::container::small_vector<OwnedResult, 2> replies;
  std::optional<Error> failure;  // the connection failed before the sync arrived
  std::optional<Error> at_end;   // an error after the wanted results: the sync's
};

Connection::Connection(PGconn* conn, SocketWatch watch) : conn_(conn), watch_(std::move(watch)) {
  // A connection that cannot enter pipeline mode is still constructed, but Failed() reports it
  // from the start.
  broken_ = PQenterPipelineMode(conn_) != 1;
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::Failed() const { return broken_ || PQstatus(conn_) != CONNECTION_OK; }

bool Connection::Reusable() const {
  // An open or failed transaction block also rules out reuse, since the next statements would run
  // inside it.
  return !Failed() && Idle() && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool Connection::LooksAlive() const {
  char byte;
  // Looks at one byte without blocking or consuming it. "Would block" means the socket is open and
  // silent; 0 means the server closed it, and a waiting byte also counts as not alive, so the
  // answer only means something while no reply is due.
  const ssize_t peeked = recv(PQsocket(conn_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

Result<void> Connection::MoveTo(const asio::any_io_executor& executor) {
  if (Result<void> moved = watch_.MoveTo(executor); !moved) return Broken(moved.error().message);
  return {};
}

// Returns an unexpected, which converts to whatever Result the caller returns. Nothing in these
// methods resets broken_, so the mark is final.
std::unexpected<Error> Connection::Broken(std::string text) {
  broken_ = true;
  return std::unexpected(Error{std::move(text)});
}

asio::awaitable<Result<Executed>> Connection::Execute(std::string_view sql, const Args& args) {
  Result<const PreparedStatement*> prepared = co_await Prepared(sql);
  if (!prepared) co_return std::unexpected(prepared.error());
  // Nothing suspends between this send and the push onto jobs_ in Submit, so no other coroutine of
  // the same executor can put a statement between this one and its sync.
  if (Result<void> sent = Send(**prepared, args); !sent) co_return std::unexpected(sent.error());
  Job job(co_await asio::this_coro::executor, 1);
  co_await Submit(job);
  co_return Outcome(job, 0);
}

asio::awaitable<ExecutedTogether> Connection::ExecuteEach(
    const std::vector<Statement>& statements) {
  // The flag matters only when a later statement cannot be sent: here the ones already sent are
  // left to stand, while ExecuteAsTransaction sends a rollback after them.
  co_return co_await SendTogether(statements, /*roll_back_unsent=*/false);
}

asio::awaitable<ExecutedTogether> Connection::ExecuteAsTransaction(
    const std::vector<Statement>& statements) {
  co_return co_await SendTogether(statements, /*roll_back_unsent=*/true);
}

asio::awaitable<ExecutedTogether> Connection::SendTogether(const std::vector<Statement>& statements,
                                                           bool roll_back_unsent) {
  // Every text is prepared first, since a prepare travels with a sync of its own.
  std::optional<Error> stop;  // why the statement after the sent ones was not sent
  // These pointers lead into statements_, whose entries must stay in place while later texts are
  // prepared and added.
  std::vector<const PreparedStatement*> prepared;
  for (const Statement& statement : statements) {
    Result<const PreparedStatement*> known = co_await Prepared(statement.sql);
    if (!known) {
      // The statements before this one are still sent.
      stop = known.error();
      break;
    }
    prepared.push_back(*known);
  }
  size_t sent = 0;
  for (; sent < prepared.size(); ++sent) {
    if (Result<void> written = Send(*prepared[sent], statements[sent].args); !written) {
      // Replaces a prepare error found above, since this statement comes earlier in the list.
      stop = written.error();
      break;
    }
  }
  // Outside a block, the statements sent are one implicit transaction until
  // the sync, which a rollback ends without their changes (its answer is the
  // job's last, past the wanted ones, and tells nothing).
  if (stop && sent > 0 && roll_back_unsent &&
      !PQsendQueryParams(conn_, "rollback", 0, nullptr, nullptr, nullptr, nullptr,
                         /*resultFormat=*/1)) {
    // Submit then sends no sync, and the statements already queued report a failure to send.
    broken_ = true;
  }
  ExecutedTogether together;
  std::vector<Result<Executed>>& outcomes = together.outcomes;
  if (sent > 0) {
    Job job(co_await asio::this_coro::executor, sent);
    co_await Submit(job);
    for (size_t index = 0; index < sent; ++index) outcomes.push_back(Outcome(job, index));
    // An error here can undo statements whose own outcomes look successful, so callers need to
    // read both.
    together.at_end = std::move(job.at_end);
  }
  // With four statements of which the third fails to prepare, the outcomes are two real answers,
  // the prepare error and one kNotSent, so there is one outcome for each statement.
  if (stop) outcomes.push_back(std::unexpected(*stop));
  while (outcomes.size() < statements.size()) outcomes.push_back(Fail(std::string(kNotSent)));
  co_return together;
}

asio::awaitable<Result<Executed>> Connection::ExecuteSimple(std::string_view sql) {
  // libpq refuses PQsendQuery in pipeline mode, so the text goes through the parameter form with
  // no parameters, which allows a single command per text. The copy supplies the terminating null.
  if (broken_ || !PQsendQueryParams(conn_, std::string(sql).c_str(), 0, nullptr, nullptr, nullptr,
                                    nullptr, /*resultFormat=*/1)) {
    co_return Broken(std::string(kLostWhileSending));
  }
  Job job(co_await asio::this_coro::executor, 1);
  co_await Submit(job);
  co_return Outcome(job, 0);
}

asio::awaitable<Result<std::vector<Notification>>> Connection::AwaitNotifications() {
  // Leaving pipeline mode fails while results are outstanding, so no job may be queued. Nothing
  // enters the mode again, and PQpipelineSync fails outside it, so the connection serves only for
  // listening afterwards.
  if (broken_ || (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && !PQexitPipelineMode(conn_))) {
    co_return Broken(std::string(kLostWhileReading));
  }
  std::vector<Notification> received;
  for (;;) {
    // Reading comes before the first wait, so notifications that have already arrived are returned
    // at once.
    if (!PQconsumeInput(conn_)) co_return Broken(std::string(kLostWhileReading));
    while (PGnotify* notification = PQnotifies(conn_)) {
      received.push_back({notification->relname, notification->extra});
      PQfreemem(notification);
    }
    if (!received.empty()) co_return received;
    const boost::system::error_code failed = co_await watch_.Wait(WaitType::wait_read);
    if (failed) co_return Broken(std::string(kLostWhileReading));
  }
}

Result<void> Connection::Send(const PreparedStatement& statement, const Args& args) {
  // Checked before anything reaches libpq: a wrong count fails this statement alone and leaves the
  // connection usable.
  if (args.size() != statement.param_types.size()) {
    return Fail(
        fmt::format("expected {} arguments, got {}", statement.param_types.size(), args.size()));
  }
  EncodedArgs encoded;
  // The types are those the server reported when Prepare described the statement. The encoded
  // buffers need to live only until PQsendQueryPrepared has copied them.
  if (Result<void> ok = EncodeArgs(args, statement.param_types, encoded); !ok) return ok;
  if (broken_ || !PQsendQueryPrepared(conn_, statement.name.c_str(), static_cast<int>(args.size()),
                                      encoded.values.data(), encoded.lengths.data(),
                                      encoded.formats.data(), /*resultFormat=*/1)) {
    return Broken(std::string(kLostWhileSending));
  }
  return {};
}

asio::awaitable<void> Connection::Submit(Job& job) {
  // The job is not queued yet, so its failure is set directly and the caller returns without
  // waiting.
  if (broken_ || !PQpipelineSync(conn_)) {
    broken_ = true;
    job.failure = Error{std::string(kLostWhileSending)};
    co_return;
  }
  // jobs_ holds a bare pointer to a job in the caller's frame, which must therefore stay in place
  // until the job completes.
  jobs_.push_back(&job);
  // One reader serves the queued jobs. It starts before the flush, so results are taken in while a
  // large statement is still going out; otherwise both sides could wait on full buffers.
  if (!reading_) {
    reading_ = true;
    asio::co_spawn(co_await asio::this_coro::executor, Read(shared_from_this()), asio::detached);
  }
  // FailAll completes this job too, so the wait below returns.
  if (Result<void> flushed = co_await Flush(); !flushed) FailAll(flushed.error());
  co_await job.Wait();
}

Result<Executed> Connection::Outcome(Job& job, size_t index) {
  // Replies that arrived before a failure keep their own outcome; only the missing ones report it.
  if (index >= job.replies.size()) {
    return std::unexpected(job.failure ? *job.failure : Error{std::string(kLostWhileReading)});
  }
  // A server that ends the connection reports why first; that answer stands.
  Executed executed;
  PGresult* result = job.replies[index].get();
  switch (PQresultStatus(result)) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
      // Ownership moves out of the job, so an index can be asked for only once.
      executed.result = ResultPtr(job.replies[index].release(), ResultDeleter{});
      break;
    case PGRES_FATAL_ERROR:
    case PGRES_NONFATAL_ERROR:
      executed.server_error = ServerError(result);
      // An error result without a server error is treated as a lost connection.
      if (!executed.server_error) return Broken(std::string(kLostWhileReading));
      break;
    case PGRES_PIPELINE_ABORTED:
      // The sync clears the aborted state, so the connection stays usable.
      return Fail(std::string(kNotRun));
    default:
      // COPY and the like would leave the connection in a state of its own.
      return Broken(
          fmt::format("unsupported result status {}", PQresStatus(PQresultStatus(result))));
  }
  return executed;
}

asio::awaitable<Result<const Connection::PreparedStatement*>> Connection::Prepared(
    std::string_view sql) {
  for (;;) {
    // Looked up again after each wake-up, because the other prepare may have failed. The first
    // waiter to resume then starts a new one, and the rest wait for that.
    if (auto known = statements_.find(sql); known != statements_.end()) co_return &known->second;
    auto pending = preparing_.find(sql);
    if (pending == preparing_.end()) break;
    // Another statement prepares the same text; after a failure each tries on its own.
    const std::shared_ptr<concurrency::OneShot> ready = pending->second;
    // The local shared_ptr keeps the event alive, although its map entry is erased before it
    // fires.
    co_await ready->Wait();
  }
  co_return co_await Prepare(sql);
}

asio::awaitable<Result<const Connection::PreparedStatement*>> Connection::Prepare(
    std::string_view sql) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::string text(sql);
  auto ready = std::make_shared<concurrency::OneShot>();
  // Registered before the first suspension, so that later callers with the same text wait instead
  // of preparing it again.
  preparing_.emplace(text, ready);
  struct Finished {
    // Runs on every way out. The entry goes before the event fires, so that no woken waiter finds
    // it and waits on a finished event. On success the statement is already in statements_ by
    // then. It keeps its own copy of the text, since the other is moved away.
    ~Finished() {
      preparing.erase(text);
      ready->Fire();
    }
    TextMap<std::shared_ptr<concurrency::OneShot>>& preparing;
    std::string text;
    std::shared_ptr<concurrency::OneShot> ready;
  } finished{preparing_, text, ready};

  // Prepare and describe travel together: one round trip.
  PreparedStatement statement{fmt::format("tracker_{}", prepares_.fetch_add(1) + 1), {}};
  // Without parameter types in the call the server infers them, and the describe brings them back.
  if (broken_ || !PQsendPrepare(conn_, statement.name.c_str(), text.c_str(), 0, nullptr) ||
      !PQsendDescribePrepared(conn_, statement.name.c_str())) {
    co_return Broken(std::string(kLostWhileSending));
  }
  Job job(executor, 2);
  co_await Submit(job);
  if (job.replies.size() != 2) {
    if (job.failure) co_return std::unexpected(*job.failure);
    co_return Broken(std::string(kUnexpectedPrepareReply));
  }
  for (const OwnedResult& reply : job.replies) {
    if (PQresultStatus(reply.get()) == PGRES_COMMAND_OK) continue;
    if (std::optional<Error> error = ServerError(reply.get())) co_return std::unexpected(*error);
    // The describe of a failed prepare is aborted; the prepare carried the error.
    if (PQresultStatus(reply.get()) != PGRES_PIPELINE_ABORTED) {
      co_return Broken(std::string(kUnexpectedPrepareReply));
    }
  }
  const PGresult* described = job.replies[1].get();
  // Send checks the argument count against this list and encodes by it.
  for (int i = 0; i < PQnparams(described); ++i) {
    statement.param_types.push_back(PQparamtype(described, i));
  }
  auto [entry, added] = statements_.emplace(std::move(text), std::move(statement));
  co_return &entry->second;
}

asio::awaitable<Result<void>> Connection::Flush() {
  for (;;) {
    // PQflush gives 0 when all is sent, 1 when data is left and -1 on failure. Waiting for
    // writability is enough, since the reader takes in input meanwhile.
    const int pending = PQflush(conn_);
    if (pending == 0) co_return Result<void>();
    if (pending < 0) co_return Broken(std::string(kLostWhileSending));
    const boost::system::error_code failed = co_await watch_.Wait(WaitType::wait_write);
    if (failed) co_return Broken(std::string(kLostWhileSending));
  }
}

// Holding self keeps the connection alive while this detached coroutine runs.
asio::awaitable<void> Connection::Read([[maybe_unused]] std::shared_ptr<Connection> self) {
  // Runs while jobs are queued; touches nothing once the last one is complete,
  // since its owner may then hand the connection to another thread.
  while (!jobs_.empty()) {
    Result<OwnedResult> next = co_await NextResult();
    // FailAll has then already woken the jobs and cleared reading_, so there is nothing left to
    // report.
    if (jobs_.empty()) break;  // failed while sending meanwhile
    if (!next) {
      FailAll(next.error());
      break;
    }
    if (!*next) continue;  // the end of one command's results
    Job& job = *jobs_.front();
    if (PQresultStatus(next->get()) != PGRES_PIPELINE_SYNC) {
      job.Take(std::move(*next));
      continue;
    }
    jobs_.pop_front();
    // Both the local flag and reading_ are settled before Complete, because after it the job, and
    // with no more jobs the connection too, may be in other hands.
    const bool more = !jobs_.empty();
    reading_ = more;
    job.Complete();
    if (!more) co_return;
  }
}

void Connection::FailAll(const Error& error) {
  broken_ = true;
  reading_ = false;
  std::deque<Job*> failed;
  // The queue is emptied before anyone is woken, so the reader finds no job that has already been
  // completed.
  failed.swap(jobs_);
  for (Job* job : failed) {
    job->failure = error;
    job->Complete();
  }
}

asio::awaitable<Result<OwnedResult>> Connection::NextResult() {
  // PQgetResult would block while libpq is busy, so input is read until a result, or the null that
  // ends a command's results, is ready.
  while (PQisBusy(conn_)) {
    const boost::system::error_code failed = co_await watch_.Wait(WaitType::wait_read);
    if (failed || !PQconsumeInput(conn_)) co_return Fail(std::string(kLostWhileReading));
  }
  co_return OwnedResult(PQgetResult(conn_));
}

}  // namespace tracker::database
