/*
 * Runs the log functions against a real file descriptor and checks what arrives there. Capture
 * swaps a pipe in for standard output or standard error, runs the given code and returns the
 * bytes. The tests then match the layout by regular expression where a clock is involved, and by
 * equality elsewhere. AppendJsonString is tested directly on strings, with no descriptor.
 */
#include "internal/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/log/json_string.h"

namespace tracker::log {
namespace {

// Everything `write` sends to `fd` while it runs, read from a pipe put in its place.
std::string Capture(int fd, const std::function<void()>& write) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  // Keeps the real stream open while the pipe stands in for it. The swap holds for the whole
  // process, so anything else written to fd meanwhile is captured too.
  int saved = ::dup(fd);
  ::dup2(pipe_fds[1], fd);
  ::close(pipe_fds[1]);
  std::string captured;
  // Drains the pipe while `write` runs: a pipe holds a limited amount, and a larger write would
  // block for good with nobody reading.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) captured.append(buffer, n);
  });
  write();
  ::dup2(saved, fd);  // closes the last write end: the reader sees the end
  ::close(saved);
  // The reader appends to `captured` until it ends, so the string may be used only after the join.
  reader.join();
  ::close(pipe_fds[0]);
  return captured;
}

// A fraction must end in a digit other than zero: .12 matches, .120 does not.
const char kTime[] = R"re("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d)")re";

TEST(LoggerTest, WritesOneJsonLine) {
  std::string out = Capture(1, [] {
    Logger logger(1);
    logger.Error("Error starting http server",
                 "listen tcp 0.0.0.0:3000: bind: address already in use");
  });
  std::regex layout(std::string(R"(\{"time":)") + kTime +
                    R"(,"level":"ERROR","msg":"Error starting http server",)"
                    R"("error":"listen tcp 0.0.0.0:3000: bind: address already in use"\}\n)");
  EXPECT_TRUE(std::regex_match(out, layout)) << out;
}

// Entries and plain lines share standard output. Each text is longer than a
// pipe takes in one go, so only the stream's lock keeps the lines apart.
TEST(LoggerTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 20;
  constexpr std::size_t kLength = 200000;
  std::string out = Capture(1, [] {
    Logger logger(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        // One letter per thread, so a line that mixes two writers shows two letters.
        std::string text(kLength, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          // Even threads write entries and odd ones plain lines, so both paths compete for the
          // lock of descriptor 1.
          if (t % 2 == 0) {
            logger.Error("m", text);
          } else {
            PlainLine(text);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  const std::regex entry_head(std::string(R"(\{"time":)") + kTime +
                              R"(,"level":"ERROR","msg":"m","error":")");
  std::istringstream lines(out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::string text = line;
    if (line.starts_with('{')) {
      // Checked before the subtractions below, which would wrap around on a line that is too
      // short. The two extra bytes are the closing quote and brace; getline has already removed
      // the line feed.
      ASSERT_TRUE(line.size() > kLength + 2 && line.ends_with("\"}")) << line.substr(0, 100);
      text = line.substr(line.size() - 2 - kLength, kLength);
      const std::string head = line.substr(0, line.size() - 2 - kLength);
      EXPECT_TRUE(std::regex_match(head, entry_head)) << head;
    }
    ASSERT_EQ(text.size(), kLength) << line.substr(0, 100);
    // Every byte must equal the first.
    ASSERT_EQ(text.find_first_not_of(text[0]), std::string::npos) << line.substr(0, 100);
  }
  // 8 threads with 20 lines each make 160; a lost or split line changes the count.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(DatedLineTest, PrefixesLocalDateAndTime) {
  std::string err = Capture(2, [] { DatedLine("no rows in result set"); });
  std::regex layout(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d no rows in result set\n)");
  EXPECT_TRUE(std::regex_match(err, layout)) << err;
}

TEST(PlainLineTest, AddsALineFeed) {
  EXPECT_EQ(Capture(1, [] { PlainLine("&{test {3000 localhost} {db 5432 tracker tracker}}"); }),
            "&{test {3000 localhost} {db 5432 tracker tracker}}\n");
}

TEST(WriteAllTest, WritesLargeBuffersCompletely) {
  // 1 MiB is more than a pipe holds by default on Linux, so the buffer can't go through without
  // the reader emptying it.
  std::string big(1 << 20, 'x');
  EXPECT_EQ(Capture(1, [&] { WriteAll(1, big); }), big);
}

struct EscapeCase {
  std::string input;
  std::string expected;
};

TEST(AppendJsonStringTest, EscapesAsJsonRequires) {
  // The explicit length of 3 keeps the string that starts with NUL from ending up empty.
  const std::vector<EscapeCase> cases = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f <>&", "\"\x7f <>&\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"é € 😀", "\"é € 😀\""},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                              // cut sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
  };
  for (const EscapeCase& c : cases) {
    std::string out = "x";
    AppendJsonString(out, c.input);
    EXPECT_EQ(out, "x" + c.expected) << c.input;
  }
}

}  // namespace
}  // namespace tracker::log
