/*
 * Speaks HTTP/1.1 over one TLS connection to a server on the loopback address, with blocking reads
 * and writes. The constructor connects and completes the handshake, and ssl_ is set only once that
 * has succeeded, so Send and Request test it first. Received bytes enter buffer_ through Fill;
 * ReadLine and ReadBytes take them from its front, and what lies beyond one answer stays for the
 * next. Await searches the same buffer but removes nothing, so a Request after it would start
 * reading at the bytes it left.
 */
#include "tests/scale/tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tracker::testing {

TlsConnection::TlsConnection(int port, const std::string& ca_file, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A bound on every read and write, so that a lost answer fails the request
  // instead of hanging the test.
  timeval timeout{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // The port stays 0, so the kernel picks one; only the address the peer sees is fixed, such as
  // 127.0.0.2.
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;

  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr) != 1) return;
  SSL* ssl = SSL_new(ctx_);
  SSL_set_tlsext_host_name(ssl, "localhost");
  // The socket connects by address, so the name the certificate must carry is given here; a
  // mismatch fails the handshake.
  SSL_set1_host(ssl, "localhost");
  SSL_set_fd(ssl, fd_);
  if (SSL_connect(ssl) != 1) {
    // Freed here because the destructor only knows ssl_, which is not set yet.
    SSL_free(ssl);
    return;
  }
  ssl_ = ssl;
}

TlsConnection::~TlsConnection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

bool TlsConnection::Fill() {
  char chunk[16384];
  const int n = SSL_read(ssl_, chunk, sizeof chunk);
  // Closure, error and timeout all end up here alike.
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// On failure `line` keeps its old value and the partial line stays in buffer_; Request relies on
// the former.
bool TlsConnection::ReadLine(std::string& line) {
  std::size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (!Fill()) return false;
  }
  line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return true;
}

bool TlsConnection::ReadBytes(std::size_t count, std::string& into) {
  while (buffer_.size() < count) {
    if (!Fill()) return false;
  }
  into.append(buffer_, 0, count);
  buffer_.erase(0, count);
  return true;
}

bool TlsConnection::Send(std::string_view target) {
  if (ssl_ == nullptr) return false;
  const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  return SSL_write(ssl_, request.data(), static_cast<int>(request.size())) > 0;
}

bool TlsConnection::Await(std::string_view text, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (buffer_.find(text) == std::string::npos) {
    // A read ends at the socket's own timeout at the latest.
    if (std::chrono::steady_clock::now() > deadline || !Fill()) return false;
  }
  return true;
}

std::optional<TlsAnswer> TlsConnection::Request(std::string_view method, std::string_view target,
                                                std::string_view body, std::string_view headers) {
  if (ssl_ == nullptr) return std::nullopt;
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: localhost\r\n" + std::string(headers);
  // A POST without a body still announces a length of 0.
  if (!body.empty() || method == "POST") {
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + std::string(body);
  if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return std::nullopt;

  TlsAnswer answer;
  std::string line;
  if (!ReadLine(line) || line.size() < 12) return std::nullopt;  // "HTTP/1.1 200"
  answer.status = std::stoi(line.substr(9, 3));
  std::optional<std::size_t> length;
  bool chunked = false;
  while (ReadLine(line)) {
    if (line.empty()) break;
    // Only the name is lowered; the value keeps its case.
    std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(line.find(':')),
                   line.begin(), [](unsigned char c) { return std::tolower(c); });
    answer.headers += line + "\n";
    if (line.starts_with("content-length:")) length = std::stoul(line.substr(15));
    if (line.starts_with("transfer-encoding:") && line.find("chunked") != std::string::npos) {
      chunked = true;
    }
  }
  // A blank line ends the headers. If reading broke off earlier, `line` still holds the last line
  // read, which is not empty.
  if (line != "") return std::nullopt;
  if (length) {
    if (!ReadBytes(*length, answer.body)) return std::nullopt;
  } else if (chunked) {
    for (;;) {
      if (!ReadLine(line)) return std::nullopt;
      // Sizes are hexadecimal: "1a" means 26 bytes, followed by a line end that the second
      // ReadLine removes. For size 0 that call takes the closing blank line, leaving buffer_ at
      // the next answer.
      const std::size_t size = std::stoul(line, nullptr, 16);
      if (!ReadBytes(size, answer.body) || !ReadLine(line)) return std::nullopt;
      if (size == 0) break;
    }
  }
  return answer;
}

}  // namespace tracker::testing
