#include "cmd/tracker-user/password_input.h"

#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include "internal/log/log.h"

namespace tracker::user_tool {
namespace {

// One line of standard input without "\n" or "\r\n"; nothing at end of input.
std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Asks on standard error and reads the answer from the terminal on standard
// input with echo off; the terminal's settings come back whatever happens.
// Echo goes off before the prompt shows: switching it drops typed-ahead input,
// which must not include the answer.
std::optional<std::string> AskWithoutEcho(std::string_view prompt) {
  termios saved{};
  bool echo_off = tcgetattr(0, &saved) == 0;
  if (echo_off) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    echo_off = tcsetattr(0, TCSAFLUSH, &quiet) == 0;
  }
  log::WriteAll(2, prompt);
  std::optional<std::string> answer = ReadLine();
  if (echo_off) tcsetattr(0, TCSAFLUSH, &saved);
  log::WriteAll(2, "\n");  // the Enter that was not echoed
  return answer;
}

Result<std::string> ReadFromTerminal(std::string_view login) {
  auto first = AskWithoutEcho(fmt::format("New password for {:?}: ", login));
  if (!first || first->empty()) return Fail("password is empty");
  auto second = AskWithoutEcho("Repeat the password: ");
  if (!second || *second != *first) return Fail("the passwords do not match");
  return std::move(*first);
}

}  // namespace

Result<std::string> ReadNewPassword(std::string_view login) {
  if (isatty(0)) return ReadFromTerminal(login);
  auto line = ReadLine();
  if (!line || line->empty()) return Fail("password is empty");
  return std::move(*line);
}

}  // namespace tracker::user_tool
