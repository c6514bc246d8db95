#include "internal/log/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "internal/log/json_string.h"
#include "internal/timestamp/timestamp.h"

namespace tracker::log {
namespace {

// Held for the whole of each write to a stream, so that lines of concurrent
// callers never interleave however long they are: a pipe keeps only writes of
// up to PIPE_BUF bytes whole.
std::mutex& StreamLock(int fd) {
  static std::mutex standard_streams[3];
  static std::mutex other_files;
  return fd >= 0 && fd < 3 ? standard_streams[fd] : other_files;
}

}  // namespace

void Logger::Error(std::string_view msg, std::string_view error_text) {
  Write("ERROR", msg, {{"error", error_text}});
}

void Logger::Write(std::string_view level, std::string_view msg,
                   std::span<const Attribute> attributes) {
  // A clock beyond year 9999 cannot be written in RFC 3339; the entry still goes out.
  std::string time = FormatRfc3339(Now()).value_or("");
  std::string line = "{\"time\":";
  AppendJsonString(line, time);
  line += ",\"level\":";
  AppendJsonString(line, level);
  line += ",\"msg\":";
  AppendJsonString(line, msg);
  for (const auto& [key, value] : attributes) {
    line += ',';
    AppendJsonString(line, key);
    line += ':';
    AppendJsonString(line, value);
  }
  line += "}\n";
  WriteAll(fd_, line);
}

void DatedLine(std::string_view text) {
  namespace chrono = std::chrono;
  Timestamp now = Now();
  chrono::sys_seconds local{chrono::seconds(now.unix_seconds + now.utc_offset_seconds)};
  chrono::sys_days day = chrono::floor<chrono::days>(local);
  chrono::year_month_day date{day};
  chrono::hh_mm_ss time{local - day};
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", int{date.year()},
                                 unsigned{date.month()}, unsigned{date.day()}, time.hours().count(),
                                 time.minutes().count(), time.seconds().count(), text);
  WriteAll(2, line);
}

void PlainLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(1, line);
}

void WriteAll(int fd, std::string_view bytes) {
  std::lock_guard lock(StreamLock(fd));
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to report a failed diagnostic
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tracker::log
