/*
 * Speaks HTTP to the service by hand over a loopback socket and splits its event stream into
 * messages. Bytes pass through two buffers: Fill receives into raw_, Unchunk takes the chunk
 * framing off and appends to body_, and TakeMessage cuts one message off at its blank line. The
 * constructor sends the request and leaves whatever follows the header in raw_ for the first Next.
 * Fill also sets ended_ when the connection ends, which Closed needs to tell the end from a
 * deadline.
 */
#include "tests/support/event_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tracker::testing {
namespace {

using Clock = std::chrono::steady_clock;

int Connect(const EventStream::Options& options) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Before connect, as TCP settles the window scale in the handshake.
  if (options.receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer, sizeof options.receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the service");
  }
  return fd;
}

// One message of the stream's text and what follows it, or nothing while the
// message is not whole.
std::optional<StreamEvent> TakeMessage(std::string& text) {
  const size_t end = text.find("\n\n");
  if (end == std::string::npos) return std::nullopt;
  const std::string message = text.substr(0, end);
  text.erase(0, end + 2);
  StreamEvent event;
  size_t at = 0;
  // The last line has no newline, so its end is the message's size and at becomes size + 1, which
  // stops the loop.
  while (at <= message.size()) {
    size_t line_end = message.find('\n', at);
    if (line_end == std::string::npos) line_end = message.size();
    const std::string line = message.substr(at, line_end - at);
    at = line_end + 1;
    if (line.starts_with(": ")) {
      // Not = ":": GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
      event.type.assign(1, ':');
      event.data.assign(line, 2);
    } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
      const std::string field = line.substr(0, colon);
      const std::string value = line.substr(colon + 2);
      if (field == "id") event.id = value;
      if (field == "event") event.type = value;
      if (field == "data") event.data = value;
    }
  }
  return event;
}

}  // namespace

EventStream::EventStream(Options options) : fd_(Connect(options)) {
  std::string request = "GET /api/events HTTP/1.1\r\nHost: localhost\r\n";
  request.append(options.headers);
  request.append("\r\n");
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("cannot send the request");
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  size_t end;
  while ((end = raw_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) throw std::runtime_error("no answer header");
  }
  header_ = raw_.substr(0, end + 4);
  raw_.erase(0, end + 4);
  status_ = std::atoi(header_.c_str() + header_.find(' ') + 1);
  if (status_ != 200) return;
  std::optional<StreamEvent> opened = Next();
  if (!opened || opened->type != ":") throw std::runtime_error("the stream did not open");
}

EventStream::~EventStream() { Drop(); }

void EventStream::Drop() {
  if (fd_ >= 0) ::close(fd_);
  // -1 marks the socket as gone: the destructor after a Drop would otherwise close a number that
  // may belong to another file by then.
  fd_ = -1;
}

bool EventStream::HungUp() const {
  pollfd watched{fd_, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool EventStream::Fill(Clock::time_point deadline) {
  if (fd_ < 0) return false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd_, POLLIN, 0};
    // A timeout or a signal goes back to the top, where the time left decides.
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    raw_.append(chunk, static_cast<size_t>(got));
    return true;
  }
}

void EventStream::Unchunk() {
  for (;;) {
    const size_t line_end = raw_.find("\r\n");
    if (line_end == std::string::npos) return;
    const size_t size = std::strtoul(raw_.c_str(), nullptr, 16);
    // A chunk is its size in hexadecimal, \r\n, the bytes and \r\n. For 1a the size is 26 and the
    // line ends at 2, so 2 + 2 + 26 + 2 = 32 bytes must be there; a part of a chunk stays in raw_.
    if (raw_.size() < line_end + 2 + size + 2) return;
    body_.append(raw_, line_end + 2, size);
    raw_.erase(0, line_end + 2 + size + 2);
  }
}

std::optional<StreamEvent> EventStream::Next(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // What has been received is used up first, so a waiting message is returned even with no time
    // left.
    Unchunk();
    if (std::optional<StreamEvent> event = TakeMessage(body_)) return event;
    if (!Fill(deadline)) return std::nullopt;
  }
}

std::optional<StreamEvent> EventStream::NextEvent(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is worked out anew, so comments between events do not extend the timeout.
    std::optional<StreamEvent> event = Next(std::max(left, std::chrono::milliseconds(0)));
    if (!event || event->type != ":") return event;
  }
}

bool EventStream::Closed(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!ended_) {
    // Dropping bytes unparsed loses the place among the chunks, so Next cannot be used afterwards.
    raw_.clear();
    if (!Fill(deadline) && !ended_) return false;
  }
  return true;
}

}  // namespace tracker::testing
