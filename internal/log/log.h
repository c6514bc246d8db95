#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

namespace tracker::log {

// The structured logger: one JSON object per line on standard output,
// {"time":"...","level":"ERROR","msg":"...","error":"..."}, each line written
// whole by WriteAll.
class Logger {
 public:
  explicit Logger(int fd = 1) : fd_(fd) {}

  // An entry's own keys after "msg", in order: {"login", "alice"}.
  using Attribute = std::pair<std::string_view, std::string_view>;

  // An ERROR entry whose one attribute is the error's text.
  void Error(std::string_view msg, std::string_view error_text);

  // An entry of any level ("INFO", "WARN", ...) with its attributes.
  void Write(std::string_view level, std::string_view msg,
             std::initializer_list<Attribute> attributes) {
    Write(level, msg, std::span<const Attribute>(attributes.begin(), attributes.size()));
  }
  void Write(std::string_view level, std::string_view msg, std::span<const Attribute> attributes);

 private:
  int fd_;
};

// "YYYY/MM/DD hh:mm:ss text\n" in local time on standard error, one write(2).
void DatedLine(std::string_view text);

// "text\n" on standard output, one write(2).
void PlainLine(std::string_view text);

// Writes the whole buffer with as many write(2) calls as the kernel needs
// (one for any line that fits a pipe), retrying on EINTR, under a lock per
// stream: the writes of concurrent callers to one stream never interleave.
void WriteAll(int fd, std::string_view bytes);

}  // namespace tracker::log
