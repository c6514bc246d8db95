#include "internal/server/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

namespace tracker::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kFirstPause(5);
constexpr std::chrono::milliseconds kLongestPause(1000);
static_assert(asio::socket_base::max_listen_connections >= 1024, "the backlog is too short");

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// An accept failure that concerns only the one connection attempt: the next
// attempt can follow at once.
bool IsConnectionFailure(const ErrorCode& error) {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// A shortage that passes as other connections end: accepting pauses a while.
bool IsShortage(const ErrorCode& error) {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// The system's reason in lower case, as in "address already in use".
std::string Reason(const ErrorCode& error) {
  std::string text = error.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

Listener::Listener(Context ctx, http::Service service, ListenerSettings settings)
    : ctx_(ctx),
      service_(std::move(service)),
      settings_(std::move(settings)),
      connection_threads_(settings_.connection_threads),
      acceptor_(asio::make_strand(*ctx.io)),
      drain_limit_(acceptor_.get_executor()) {}

Result<void> Listener::Open() {
  ErrorCode error;
  auto failed = [&](std::string_view step) {
    ErrorCode ignored;
    acceptor_.close(ignored);
    return Fail("listen tcp " + Address() + ": " + std::string(step) + ": " + Reason(error));
  };
  const asio::ip::address address = asio::ip::make_address(settings_.host, error);
  if (error) return failed("address");
  const tcp::endpoint endpoint(address, settings_.port);
  acceptor_.open(endpoint.protocol(), error);
  if (error) return failed("socket");
  acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (error) return failed("setsockopt");
  acceptor_.set_option(ReusePort(settings_.reuse_port), error);
  if (error) return failed("setsockopt");
  acceptor_.bind(endpoint, error);
  if (error) return failed("bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return failed("listen");
  // Accept calls return at once when nobody waits (see Accept).
  acceptor_.non_blocking(true, error);
  if (error) return failed("socket");
  return {};
}

uint16_t Listener::port() const {
  ErrorCode ignored;
  return acceptor_.local_endpoint(ignored).port();
}

void Listener::Start(std::function<void(Error)> stopped) {
  connection_threads_.Start();
  asio::co_spawn(acceptor_.get_executor(), Accept(),
                 [this, stopped = std::move(stopped)](std::exception_ptr failure, Error reason) {
                   if (draining_) return;  // the drain ends the connection threads
                   connection_threads_.Stop();
                   stopped(failure ? Error{"accept tcp: unexpected failure"} : std::move(reason));
                 });
}

void Listener::Close() {
  asio::post(acceptor_.get_executor(), [this] {
    closed_ = true;
    ErrorCode ignored;
    acceptor_.close(ignored);
  });
}

void Listener::Drain(std::chrono::steady_clock::duration limit, std::function<void()> drained) {
  asio::post(acceptor_.get_executor(), [this, limit, drained = std::move(drained)]() mutable {
    if (closed_) return;
    drained_ = std::move(drained);
    draining_ = true;
    // With port reuse another process may listen on the address already; what
    // is waiting here would be reset by the close, so it is taken first.
    AcceptWaiting();
    closed_ = true;
    ErrorCode ignored;
    acceptor_.close(ignored);
    connection_threads_.BeginDrain();
    drain_limit_.expires_after(limit);
    drain_limit_.async_wait([this](const ErrorCode& error) {
      if (!error) FinishDrain();
    });
    if (open_connections_ == 0) FinishDrain();
  });
}

// Waits until connections are waiting, then takes them all.
asio::awaitable<Error> Listener::Accept() {
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    auto [wait_error] = co_await acceptor_.async_wait(tcp::acceptor::wait_read, kNoThrow);
    if (closed_) co_return Error{"http: Server closed"};
    if (wait_error) co_return AcceptFailure(wait_error);
    const Accepted accepted = AcceptWaiting();
    if (accepted.any) pause = kFirstPause;
    if (accepted.stop == asio::error::would_block) continue;
    if (!IsShortage(accepted.stop)) co_return AcceptFailure(accepted.stop);
    asio::steady_timer timer(acceptor_.get_executor(), pause);
    co_await timer.async_wait(kNoThrow);
    pause = std::min(pause * 2, kLongestPause);
  }
}

// Accepts until nobody waits or a failure other than one connection's own.
// The socket of each is made for its connection thread only once it is
// accepted: a pending accept holds nothing of a connection thread.
Listener::Accepted Listener::AcceptWaiting() {
  Accepted accepted;
  for (;;) {
    const ConnectionThreads::Slot thread = connection_threads_.Next();
    tcp::socket socket = acceptor_.accept(thread.executor, accepted.stop);
    if (accepted.stop) {
      if (IsConnectionFailure(accepted.stop)) continue;
      return accepted;
    }
    accepted.any = true;
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    ++open_connections_;
    asio::co_spawn(thread.executor,
                   ServeConnection(std::move(socket), service_, settings_.limits, thread.drain),
                   [this](const std::exception_ptr&) { ConnectionEnded(); });
  }
}

// On the connection's thread. The drain ends once the last connection has.
void Listener::ConnectionEnded() {
  if (--open_connections_ == 0 && draining_) {
    asio::post(acceptor_.get_executor(), [this] { FinishDrain(); });
  }
}

void Listener::FinishDrain() {
  if (drain_finished_) return;
  drain_finished_ = true;
  drain_limit_.cancel();
  connection_threads_.Stop();
  drained_();
}

Error Listener::AcceptFailure(const ErrorCode& error) const {
  return Error{"accept tcp " + Address() + ": " + Reason(error)};
}

std::string Listener::Address() const {
  const bool v6 = settings_.host.find(':') != std::string::npos;
  return (v6 ? "[" + settings_.host + "]" : settings_.host) + ":" + std::to_string(settings_.port);
}

}  // namespace tracker::server
