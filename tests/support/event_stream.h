#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A raw client of the service's event stream, for tests that watch it.
namespace tracker::testing {

// One message of the stream: an event, or a comment (type ":", its text as data).
struct StreamEvent {
  std::string id;
  std::string type;
  std::string data;
};

class EventStream {
 public:
  struct Options {
    int port = 3000;
    // When not 0, the socket's receive buffer, set before connecting: a small
    // one makes a client that does not read look slow to the service sooner.
    int receive_buffer = 0;
    std::string headers;  // extra request header lines, each ending in \r\n
  };
  // Sends the request and reads the header; for a 200 answer also the first
  // comment, which the service sends once the stream is subscribed.
  explicit EventStream(Options options);
  EventStream() : EventStream(Options{}) {}
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  int status() const { return status_; }
  // The header block as received, field names in the case the service sent.
  const std::string& header() const { return header_; }

  // The next message within the timeout, nothing when none came (or the
  // stream ended).
  std::optional<StreamEvent> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next message that is an event, skipping comments.
  std::optional<StreamEvent> NextEvent(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // True once the service has closed the stream within the timeout; what
  // arrives meanwhile is dropped.
  bool Closed(std::chrono::milliseconds timeout);

  // True when the service has closed the stream, seen without reading what
  // waits unread (so a client that does not read stays one).
  bool HungUp() const;

  // Ends the connection at once, as a client that vanishes does.
  void Drop();

 private:
  // Reads more bytes within the deadline; false at the end or the deadline.
  bool Fill(std::chrono::steady_clock::time_point deadline);
  // Moves whole chunks of the body from raw_ to body_.
  void Unchunk();

  int fd_ = -1;
  int status_ = 0;
  std::string header_;
  std::string raw_;   // received, not yet unchunked
  std::string body_;  // the stream's text, not yet parsed
  bool ended_ = false;
};

}  // namespace tracker::testing
