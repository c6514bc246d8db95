/*
 * Opens one PostgreSQL connection from a list of targets, in coroutines that wait on the socket
 * instead of blocking. Connect turns each target into numeric addresses or a socket directory,
 * tries them in order through Attempt and returns the first connection that succeeds. Failures
 * collect as detail lines, which ConnectError joins into the final error. One deadline, fixed at
 * the start, is shared by the attempts, so a slow address leaves less time for the next.
 */
#include "internal/database/connect.h"

#include <fmt/format.h>
#include <string.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/database/server_error.h"

namespace tracker::database {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;
using WaitType = asio::posix::descriptor_base::wait_type;

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnCloser>;

// One address to try: a socket directory (no hostaddr) or a numeric address.
struct Address {
  std::string host;  // as configured
  std::string hostaddr;
  uint16_t port = 0;

  // AddressesOf fills hostaddr for everything except a host that starts with '/' or '@', so an
  // empty one marks a socket.
  bool IsSocket() const { return hostaddr.empty(); }

  std::string Label() const {
    if (IsSocket()) return fmt::format("{}/.s.PGSQL.{}", host, port);
    if (hostaddr.find(':') != std::string::npos) return fmt::format("[{}]:{}", hostaddr, port);
    return fmt::format("{}:{}", hostaddr, port);
  }

  // The start of the address's detail line, e.g. "127.0.0.1:5432 (db): ".
  std::string Prefix() const {
    return fmt::format("{} ({}): ", Label(), host.empty() ? hostaddr : host);
  }
};

void IgnoreNotice(void*, const char*) {}

std::string LowerFirst(std::string text) {
  // tolower is undefined for negative values, which a plain char may hold for bytes above 127.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string SystemReason(int error) {
  // Null for a number the C library does not know, hence the numeric fallback.
  const char* text = strerrordesc_np(error);
  return LowerFirst(text ? text : fmt::format("error {}", error));
}

// What libpq names as the cause: the text after "failed: " on its first line.
std::string LibpqReason(std::string_view message) {
  message = message.substr(0, message.find('\n'));
  if (size_t failed = message.rfind("failed: "); failed != std::string_view::npos) {
    message.remove_prefix(failed + 8);
  }
  return LowerFirst(std::string(message));
}

std::string DialError(const Address& address, std::string_view reason) {
  return fmt::format("{}dial error: dial {} {}: connect: {}", address.Prefix(),
                     address.IsSocket() ? "unix" : "tcp", address.Label(), reason);
}

std::string TimeoutError(const ConnConfig& config, const Address& address) {
  // A deadline exists only when connect_timeout has a value, so the 0 just completes the
  // expression.
  return fmt::format("{}timeout: no connection within {}s", address.Prefix(),
                     config.connect_timeout ? config.connect_timeout->count() : 0);
}

// Why a failed attempt failed: the server's error when it sent one, a refused
// or unreachable address while dialing, else libpq's cause.
std::string AttemptFailure(const Address& address, std::string_view message, bool dialed) {
  if (std::optional<Error> server = ServerErrorInMessage(message)) {
    return address.Prefix() + "server error: " + server->message;
  }
  // Until a socket has connected, a "failed: " text is taken as the cause of a dial error;
  // anything else gets the general form below.
  if (!dialed && message.find("failed: ") != std::string_view::npos) {
    return DialError(address, LibpqReason(message));
  }
  return address.Prefix() + "connection error: " + LibpqReason(message);
}

int PendingSocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the outcome of a non-blocking connect, and reading it clears it, so the caller
  // has to act on the value it gets here. When getsockopt itself fails, its errno counts as the
  // error.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// False when the deadline came first.
asio::awaitable<bool> WaitUntil(SocketWatch& watch, WaitType what, const Deadline& deadline) {
  if (!deadline) {
    co_await watch.Wait(what);
    co_return true;
  }
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
  // The operator cancels the wait that loses, and index 0 is the socket's. Both waits hand back
  // errors as values, so neither ends by throwing.
  auto first = co_await (watch.Wait(what) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return first.index() == 0;
}

std::string ResolveReason(const boost::system::error_code& error) {
  if (error == asio::error::host_not_found || error == asio::error::host_not_found_try_again) {
    return "no such host";
  }
  return LowerFirst(error.message());
}

// The addresses of a target; only a host name needs resolving.
asio::awaitable<Result<std::vector<Address>>> AddressesOf(const ConnTarget& target) {
  // With a hostaddr there is nothing to look up. libpq reads a leading '@' as a socket in the
  // abstract namespace.
  if (!target.hostaddr.empty() || target.host.starts_with('/') || target.host.starts_with('@')) {
    co_return std::vector<Address>{{target.host, target.hostaddr, target.port}};
  }
  boost::system::error_code not_numeric;
  // The error_code overload reports a name that is no IP literal without throwing; that name then
  // goes to the resolver.
  const asio::ip::address literal = asio::ip::make_address(target.host, not_numeric);
  if (!not_numeric) co_return std::vector<Address>{{target.host, literal.to_string(), target.port}};

  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [error, entries] = co_await resolver.async_resolve(target.host, std::to_string(target.port),
                                                          asio::as_tuple(asio::use_awaitable));
  std::vector<Address> addresses;
  if (!error) {
    for (const auto& entry : entries) {
      // Each resolved address becomes an attempt of its own, so a name with an IPv6 and an IPv4
      // address is tried twice if the first fails.
      addresses.push_back({target.host, entry.endpoint().address().to_string(), target.port});
    }
  }
  if (addresses.empty()) {
    co_return Fail(fmt::format("hostname resolving error: lookup {}: {}", target.host,
                               error ? ResolveReason(error) : "no such host"));
  }
  co_return addresses;
}

// One attempt at one address; the error is its detail line.
asio::awaitable<Result<PgConnPtr>> Attempt(const ConnConfig& config, const Address& address,
                                           const Deadline& deadline) {
  const std::string port = std::to_string(address.port);
  // These arrays hold bare pointers into config, address and port, which must stay alive until
  // PQconnectStartParams returns.
  std::vector<const char*> keys;
  std::vector<const char*> values;
  // The service's connections go unencrypted (its string disables SSL), so it
  // does not probe for GSS encryption either, which reads the Kerberos setup on
  // every connection; an option of the string itself comes later and wins.
  keys.push_back("gssencmode");
  values.push_back("disable");
  for (const auto& [keyword, value] : config.options) {
    keys.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  const std::pair<const char*, const std::string*> own[] = {
      {"host", &address.host}, {"hostaddr", &address.hostaddr}, {"port", &port}};
  for (const auto& [keyword, value] : own) {
    // A socket address thus passes no hostaddr. When both are set, libpq connects to hostaddr and
    // keeps host as the server's name.
    if (value->empty()) continue;
    keys.push_back(keyword);
    values.push_back(value->c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // With expand_dbname at 0, a dbname value is taken as a plain name and not parsed as a further
  // connection string.
  PgConnPtr conn(PQconnectStartParams(keys.data(), values.data(), /*expand_dbname=*/0));
  if (!conn) co_return Fail(address.Prefix() + "connection error: out of memory");
  // In verbose form a server error carries its code, and libpq prints no notices.
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);

  const auto executor = co_await asio::this_coro::executor;
  bool dialed = false;
  // The first step waits for writability, because that is how a non-blocking connect reports that
  // it has ended.
  PostgresPollingStatusType polling =
      PQstatus(conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) {
      co_return Fail(AttemptFailure(address, PQerrorMessage(conn.get()), dialed));
    }
    // libpq may open a new socket between steps: watch the current one.
    Result<SocketWatch> watch = SocketWatch::Open(executor, PQsocket(conn.get()));
    if (!watch) co_return Fail(address.Prefix() + "connection error: " + watch.error().message);
    const WaitType what =
        polling == PGRES_POLLING_READING ? WaitType::wait_read : WaitType::wait_write;
    if (!co_await WaitUntil(*watch, what, deadline)) co_return Fail(TimeoutError(config, address));
    // CONNECTION_STARTED means the connect is still being settled. The check must come before
    // PQconnectPoll, which would read the socket error itself.
    if (PQstatus(conn.get()) == CONNECTION_STARTED) {
      // The socket's own error tells a refused or unreachable address.
      if (int error = PendingSocketError(PQsocket(conn.get())); error != 0) {
        co_return Fail(DialError(address, SystemReason(error)));
      }
      // Later failures now count as connection errors instead of dial errors.
      dialed = true;
    }
    polling = PQconnectPoll(conn.get());
  }
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
  // In non-blocking mode PQflush returns with data still pending, which Connection::Flush relies
  // on to wait in a coroutine.
  if (PQsetnonblocking(conn.get(), 1) != 0) {
    co_return Fail(address.Prefix() +
                   "connection error: " + LibpqReason(PQerrorMessage(conn.get())));
  }
  co_return conn;
}

std::string ConnectError(const ConnConfig& config, const std::vector<std::string>& failures) {
  std::string text =
      fmt::format("failed to connect to `user={} database={}`:", config.user, config.database);
  // A single failure stays on the same line; several go on tab-indented lines of their own.
  if (failures.size() == 1) return text + " " + failures.front();
  for (const std::string& failure : failures) text += "\n\t" + failure;
  return text;
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Connection>>> Connect(const ConnConfig& config) {
  const auto executor = co_await asio::this_coro::executor;
  Deadline deadline;
  // A fixed point in time, so the attempts share it: with 120 seconds, an address that hangs for
  // 100 leaves 20 for the rest.
  if (config.connect_timeout) deadline = Clock::now() + *config.connect_timeout;
  std::vector<std::string> failures;
  for (const ConnTarget& target : config.targets) {
    Result<std::vector<Address>> addresses = co_await AddressesOf(target);
    if (!addresses) {
      failures.push_back(addresses.error().message);
      continue;
    }
    for (const Address& address : *addresses) {
      // Once time is up, the address that would have been next gets the timeout line, and later
      // ones are not listed.
      if (deadline && Clock::now() >= *deadline) {
        failures.push_back(TimeoutError(config, address));
        co_return Fail(ConnectError(config, failures));
      }
      Result<PgConnPtr> conn = co_await Attempt(config, address, deadline);
      if (!conn) {
        failures.push_back(conn.error().message);
        continue;
      }
      Result<SocketWatch> watch = SocketWatch::Open(executor, PQsocket(conn->get()));
      if (!watch) {
        failures.push_back(address.Prefix() + "connection error: " + watch.error().message);
        continue;
      }
      // release() passes the PGconn to the Connection, whose destructor finishes it.
      co_return std::make_shared<Connection>(conn->release(), std::move(*watch));
    }
  }
  co_return Fail(ConnectError(config, failures));
}

}  // namespace tracker::database
