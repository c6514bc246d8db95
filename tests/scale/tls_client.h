#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tracker::testing {

// One answer as read from a TLS connection.
struct TlsAnswer {
  int status = 0;
  std::string headers;  // the header block as received, lower-cased names
  std::string body;
};

// HTTP/1.1 over TLS to 127.0.0.1:port, several requests in a row on one
// connection, the server's certificate checked against `ca_file` for the name
// "localhost".
class TlsConnection {
 public:
  // `source`, when given, is the loopback address the connection comes from
  // (any of 127.0.0.0/8), so that one test can be several clients.
  TlsConnection(int port, const std::string& ca_file, const std::string& source = "");
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // False when the connection or the handshake failed.
  bool Open() const { return ssl_ != nullptr; }

  // Sends one request and reads its answer (Content-Length or chunked);
  // nothing when the connection broke before a whole answer arrived.
  // `headers` are whole lines, each ending in "\r\n".
  std::optional<TlsAnswer> Request(std::string_view method, std::string_view target,
                                   std::string_view body = "", std::string_view headers = "");

  // Sends a GET and leaves its answer to Await, for a stream that does not end.
  bool Send(std::string_view target);
  // True once `text` has arrived on the connection since Send, false when the
  // connection ended or the bound passed first.
  bool Await(std::string_view text, std::chrono::seconds bound);

 private:
  bool Fill();  // reads more into buffer_; false on close or error
  bool ReadLine(std::string& line);
  bool ReadBytes(std::size_t count, std::string& into);

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace tracker::testing
