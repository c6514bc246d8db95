#include "internal/server/connection.h"

#include <fmt/format.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/http/http.h"
#include "internal/http/plain_error.h"

namespace tracker::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

// Socket operations report failures as values instead of throwing.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// How long a closing connection keeps reading (and dropping) what the client
// still sends, so that unread bytes do not reset the connection before the
// client has read the last answer.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kChunkEnd = "\r\n";
constexpr std::string_view kFinalChunk = "0\r\n\r\n";

using ParsedRequest = beast::http::request<beast::http::string_body>;
using Answer = beast::http::response<beast::http::span_body<const char>>;

// Beast's fields hold names and values of up to 65533 bytes and throw (out of
// the io thread) on longer ones; the parser refuses such a field as a header
// over the limit instead.
class Parser final : public beast::http::request_parser<beast::http::string_body> {
 private:
  static constexpr std::size_t kLongestField = std::numeric_limits<std::uint16_t>::max() - 2;

  void on_field_impl(beast::http::field name, beast::string_view name_text,
                     beast::string_view value, ErrorCode& error) override {
    if (name_text.size() > kLongestField || value.size() > kLongestField) {
      error = beast::http::error::header_limit;
      return;
    }
    get().insert(name, name_text, value);
  }
};

struct Target {
  std::string_view path;
  std::string_view query;
  bool has_query = false;
};

// The path and query of an origin-form ("/p?q") or absolute-form
// ("http://host/p?q") target; nothing for any other form ("*", "host:443").
std::optional<Target> SplitTarget(std::string_view target) {
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    const std::size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = rest.substr(0, scheme_end);
    if (!beast::iequals(scheme, "http") && !beast::iequals(scheme, "https")) return std::nullopt;
    rest.remove_prefix(scheme_end + 3);
    const std::size_t path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  Target split;
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    split.query = rest.substr(mark + 1);
    split.has_query = true;
    rest = rest.substr(0, mark);
  }
  split.path = rest.empty() ? std::string_view("/") : rest;
  return split;
}

// Two length headers, or a transfer coding other than plain chunked, leave the
// end of the body open to interpretation (request smuggling); such requests are
// refused.
bool HasAmbiguousFraming(const beast::http::fields& fields) {
  const std::size_t codings = fields.count(beast::http::field::transfer_encoding);
  if (codings == 0) return false;
  return codings > 1 || fields.count(beast::http::field::content_length) > 0 ||
         !beast::iequals(fields[beast::http::field::transfer_encoding], "chunked");
}

bool ExpectsContinue(const ParsedRequest& message) {
  return message.version() >= 11 &&
         beast::iequals(message[beast::http::field::expect], "100-continue");
}

bool CarriesNoBody(unsigned status) { return status / 100 == 1 || status == 204 || status == 304; }

// The status that answers a request which could not be read, or nothing when
// the connection simply ended (closed, reset, timed out).
std::optional<unsigned> RefusalStatus(const ErrorCode& error) {
  if (error == beast::http::error::header_limit) return 431;
  if (error == beast::http::error::body_limit) return 413;
  if (error == beast::http::error::end_of_stream || error == beast::http::error::partial_message) {
    return std::nullopt;
  }
  if (error.category() == make_error_code(beast::http::error::bad_method).category()) return 400;
  return std::nullopt;
}

// The Date header, e.g. "Sun, 06 Nov 1994 08:49:37 GMT", by calendar
// arithmetic alone (gmtime_r takes the C library's time-zone lock).
using HttpDateText = std::array<char, 29>;

HttpDateText HttpDate() {
  using namespace std::chrono;
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds now = floor<seconds>(system_clock::now());
  const sys_days day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  HttpDateText text{};
  fmt::format_to_n(text.data(), text.size(), "{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                   kDays[weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
                   kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                   time.hours().count(), time.minutes().count(), time.seconds().count());
  return text;
}

// The header fields every answer carries after its own: status line, Date and
// the connection's persistence.
template <class Body>
void SetCommonFields(beast::http::response<Body>& message, unsigned status, bool keep_alive,
                     unsigned request_version) {
  message.version(11);
  message.result(status);
  const HttpDateText date = HttpDate();
  message.set(beast::http::field::date, std::string_view(date.data(), date.size()));
  message.keep_alive(keep_alive);
  // An HTTP/1.0 client closes unless the answer says otherwise.
  if (keep_alive && request_version == 10)
    message.set(beast::http::field::connection, "keep-alive");
}

// Sends a streamed body: each write as one chunk, or as it is for an HTTP/1.0
// client, which reads until the connection closes.
class StreamWriter final : public http::BodyWriter {
 public:
  StreamWriter(beast::tcp_stream& stream, bool chunked, Clock::duration stall_timeout)
      : stream_(stream), chunked_(chunked), stall_timeout_(stall_timeout) {}

  asio::awaitable<bool> Write(std::string_view bytes) override {
    if (bytes.empty() || failed_) co_return !failed_;
    std::array<char, 24> size_line{};
    const std::size_t size_length =
        chunked_
            ? fmt::format_to_n(size_line.data(), size_line.size(), "{:x}\r\n", bytes.size()).size
            : 0;
    const std::array<asio::const_buffer, 3> chunk = {
        asio::buffer(size_line.data(), size_length), asio::buffer(bytes),
        asio::buffer(kChunkEnd.data(), chunked_ ? kChunkEnd.size() : 0)};
    const bool sent = co_await Send(chunk);
    co_return sent;
  }

  // Ends the body with the final chunk; true when it was sent.
  asio::awaitable<bool> Finish() {
    if (failed_ || !chunked_) co_return !failed_;
    const std::array<asio::const_buffer, 1> last = {asio::buffer(kFinalChunk)};
    const bool sent = co_await Send(last);
    co_return sent;
  }

  bool failed() const { return failed_; }

 private:
  // No timeout runs between writes: a stream waits for its producer as long as
  // that takes.
  template <class Buffers>
  asio::awaitable<bool> Send(const Buffers& buffers) {
    stream_.expires_after(stall_timeout_);
    auto [error, bytes] = co_await asio::async_write(stream_, buffers, kNoThrow);
    stream_.expires_never();
    failed_ = static_cast<bool>(error);
    co_return !failed_;
  }

  beast::tcp_stream& stream_;
  const bool chunked_;
  const Clock::duration stall_timeout_;
  bool failed_ = false;
};

// The peer's address as text; empty when the socket no longer knows it.
std::string PeerAddress(const asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
  return error ? std::string() : peer.address().to_string();
}

class Connection final : public http::Drain::Member {
 public:
  Connection(asio::ip::tcp::socket socket, const http::Service& service, ConnectionLimits limits,
             http::Drain& drain)
      : stream_(std::move(socket)),
        service_(service),
        limits_(limits),
        drain_(drain),
        client_address_(PeerAddress(stream_.socket())) {
    drain_.Join(*this);
  }
  ~Connection() { drain_.Leave(*this); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  asio::awaitable<void> Run() {
    // The first request has no idle wait before it: its read time starts now.
    for (;;) {
      const bool kept_alive = co_await ServeOne();
      if (!kept_alive) co_return;
      if (buffer_.size() == 0) {
        const bool next_arrived = co_await AwaitNextRequest();
        if (!next_arrived) co_return;
      }
    }
  }

  // An idle connection stops waiting; one that is reading or answering a
  // request finishes it and closes after the answer.
  void OnDrain() override {
    if (idle_) stream_.cancel();
  }

 private:
  // Reads one request, answers it and writes the answer; false when the
  // connection is done.
  asio::awaitable<bool> ServeOne() {
    Parser parser;
    parser.header_limit(limits_.header_limit);
    parser.body_limit(limits_.body_limit);
    stream_.expires_after(limits_.read_timeout);
    auto [header_error, header_bytes] =
        co_await beast::http::async_read_header(stream_, buffer_, parser, kNoThrow);
    const Clock::time_point write_deadline = Clock::now() + limits_.write_timeout;
    if (header_error) {
      co_await EndAfterReadError(header_error, write_deadline);
      co_return false;
    }

    ParsedRequest& message = parser.get();
    const std::optional<Target> target = SplitTarget(message.target());
    if (!target || HasAmbiguousFraming(message)) {
      co_await Refuse(400, write_deadline);
      co_return false;
    }
    if (!parser.is_done()) {
      if (ExpectsContinue(message)) {
        const bool sent = co_await WriteContinue();
        if (!sent) co_return false;
      }
      auto [body_error, body_bytes] =
          co_await beast::http::async_read(stream_, buffer_, parser, kNoThrow);
      if (body_error) {
        co_await EndAfterReadError(body_error, write_deadline);
        co_return false;
      }
    }

    http::Request request{
        .method = message.method_string(),
        .target = message.target(),
        .path = target->path,
        .query = target->query,
        .has_query = target->has_query,
        .headers = &message.base(),
        .body = message.body(),
        .client_address = client_address_,
        .drain = &drain_,
    };
    http::Response answer = co_await service_(request);

    const bool streamed = answer.producer && !CarriesNoBody(answer.status);
    // An HTTP/1.0 client learns the end of a streamed body from the close.
    const bool keep_alive =
        message.keep_alive() && !(streamed && message.version() < 11) && !drain_.draining();
    stream_.expires_at(write_deadline);
    const bool head = message.method() == beast::http::verb::head;
    bool written = false;
    if (streamed) {
      written = co_await WriteStreamed(std::move(answer), head, keep_alive, message.version());
    } else {
      written = co_await Write(std::move(answer), head, keep_alive, message.version());
    }
    if (!written) co_return false;
    if (!keep_alive) {
      co_await Close();
      co_return false;
    }
    co_return true;
  }

  // Waits for the first bytes of the next request on a kept-alive connection.
  // During the drain an idle connection closes instead, so that its client
  // sends its next request on a new connection, to whoever listens then; a
  // request that has already arrived is still served.
  asio::awaitable<bool> AwaitNextRequest() {
    if (!drain_.draining()) {
      idle_ = true;
      const ErrorCode error = co_await ReadAfterIdle();
      idle_ = false;
      if (error != asio::error::operation_aborted || !drain_.draining()) co_return !error;
    }
    ErrorCode ignored;
    if (stream_.socket().available(ignored) > 0) co_return true;
    co_await Close();
    co_return false;
  }

  // Reads the first bytes of the next request. The wait ends once a whole idle
  // time has passed in which the client took nothing of the last answer: the
  // answer counts until the client has acknowledged all of it, since one that
  // is still reading a large answer out of the socket's buffers is not idle,
  // and a close then would cut the request it sends next. Only readiness is
  // awaited beside the timer, so that nothing read is lost when the timer wins.
  asio::awaitable<ErrorCode> ReadAfterIdle() {
    using asio::experimental::awaitable_operators::operator||;
    stream_.expires_never();
    int unacknowledged = Unacknowledged();
    for (;;) {
      idle_timer_.expires_after(limits_.idle_timeout);
      auto first = co_await (stream_.socket().async_wait(asio::socket_base::wait_read, kNoThrow) ||
                             idle_timer_.async_wait(kNoThrow));
      if (first.index() == 0) {
        if (auto [error] = std::get<0>(first); error) co_return error;
        auto [error, bytes] = co_await stream_.async_read_some(
            buffer_.prepare(beast::read_size(buffer_, kReadChunk)), kNoThrow);
        buffer_.commit(bytes);
        co_return error;
      }
      const int now = Unacknowledged();
      if (now == unacknowledged) co_return asio::error::timed_out;
      unacknowledged = now;
    }
  }

  // The bytes of the answer that the client has not acknowledged yet.
  int Unacknowledged() {
    int bytes = 0;
    return ioctl(stream_.socket().native_handle(), SIOCOUTQ, &bytes) == 0 ? bytes : 0;
  }

  // Tells a client that waits before sending its body to go ahead.
  asio::awaitable<bool> WriteContinue() {
    auto [error, bytes] = co_await asio::async_write(stream_, asio::buffer(kContinue), kNoThrow);
    co_return !error;
  }

  // Sends the answer without copying its body; a HEAD answer keeps its
  // Content-Length and drops the body.
  asio::awaitable<bool> Write(http::Response answer, bool head, bool keep_alive,
                              unsigned request_version) {
    Answer message(beast::http::response_header<>(std::move(answer.headers)));
    std::string_view body = answer.Body();
    if (CarriesNoBody(answer.status)) {
      body = {};
      message.erase(beast::http::field::content_length);
    } else {
      message.content_length(body.size());
    }
    message.body() = {body.data(), body.size()};
    SetCommonFields(message, answer.status, keep_alive, request_version);

    beast::http::serializer<false, beast::http::span_body<const char>> serializer(message);
    if (head) {
      auto [error, bytes] = co_await beast::http::async_write_header(stream_, serializer, kNoThrow);
      co_return !error;
    }
    auto [error, bytes] = co_await beast::http::async_write(stream_, serializer, kNoThrow);
    co_return !error;
  }

  // Sends the headers, then the body as its first chunk, then what the
  // producer writes, then the final chunk. A producer that fails ends the
  // connection without the final chunk; false then, and when the peer is gone.
  asio::awaitable<bool> WriteStreamed(http::Response answer, bool head, bool keep_alive,
                                      unsigned request_version) {
    beast::http::response<beast::http::empty_body> message(
        beast::http::response_header<>(std::move(answer.headers)));
    message.erase(beast::http::field::content_length);
    const bool chunked = request_version >= 11;
    if (chunked) message.chunked(true);
    SetCommonFields(message, answer.status, keep_alive, request_version);
    beast::http::serializer<false, beast::http::empty_body> serializer(message);
    auto [error, bytes] = co_await beast::http::async_write_header(stream_, serializer, kNoThrow);
    if (error) co_return false;
    if (head) co_return true;

    const Clock::duration stall = answer.stall_timeout != Clock::duration::zero()
                                      ? answer.stall_timeout
                                      : limits_.write_timeout;
    StreamWriter writer(stream_, chunked, stall);
    bool produced = co_await writer.Write(answer.body);
    std::string().swap(answer.body);  // sent: its memory goes back before the stream goes on
    if (produced) produced = co_await answer.producer(writer);
    if (writer.failed()) co_return false;
    if (!produced) {
      co_await Close();
      co_return false;
    }
    const bool finished = co_await writer.Finish();
    co_return finished;
  }

  // Answers a request that cannot be served with the plain-text error answer,
  // then ends the connection.
  asio::awaitable<void> Refuse(unsigned status, Clock::time_point deadline) {
    const std::string text = std::to_string(status) + " " +
                             std::string(beast::http::obsolete_reason(beast::http::status(status)));
    stream_.expires_at(deadline);
    const bool written = co_await Write(http::PlainError(status, text), false, false, 11);
    if (written) co_await Close();
  }

  asio::awaitable<void> EndAfterReadError(const ErrorCode& error, Clock::time_point deadline) {
    if (const std::optional<unsigned> status = RefusalStatus(error)) {
      co_await Refuse(*status, deadline);
    }
  }

  // Stops sending, then drops what the client still sends until it closes or
  // the linger time ends; the socket closes with the connection.
  asio::awaitable<void> Close() {
    ErrorCode ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    for (;;) {
      buffer_.clear();
      auto [error, bytes] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kNoThrow);
      if (error) co_return;
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;  // kept across the requests of the connection
  const http::Service& service_;
  const ConnectionLimits limits_;
  http::Drain& drain_;
  bool idle_ = false;  // waiting for the next request on a kept-alive connection
  const std::string client_address_;
  asio::steady_timer idle_timer_{stream_.get_executor()};
};

}  // namespace

asio::awaitable<void> ServeConnection(asio::ip::tcp::socket socket, const http::Service& service,
                                      ConnectionLimits limits, http::Drain& drain) {
  Connection connection(std::move(socket), service, limits, drain);
  co_await connection.Run();
}

}  // namespace tracker::server
