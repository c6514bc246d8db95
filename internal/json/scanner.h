#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/error/error.h"

namespace tracker::json {

// A one-pass cursor over a request body with the lexical pieces of JSON.
// Past the last byte it shows NUL, which is also the character that messages
// name when the body ends where a character was looked for.
class Scanner {
 public:
  explicit Scanner(std::string_view body) : body_(body) {}

  bool AtEnd() const { return at_ >= body_.size(); }
  char Peek() const { return AtEnd() ? '\0' : body_[at_]; }
  void Advance() { ++at_; }

  // Skips space, tab, line feed and carriage return; returns Peek().
  char SkipBlanks();

  // At 'n': consumes the literal null.
  Result<void> ReadNull();

  // At '"': consumes a string, appends its decoded text to `decoded` (escapes
  // resolved, bytes that are not UTF-8 as U+FFFD, control characters taken as
  // they are) and returns the bytes between the quotes as sent.
  Result<std::string_view> ReadString(std::string& decoded);

  // At '-' or a digit: consumes the longest prefix shaped like a JSON number
  // (sign, integer part, fraction, exponent, each possibly cut short) and
  // returns its text.
  std::string_view ReadNumber();

 private:
  Result<void> ReadEscape(std::string& decoded);
  bool ReadHex4(char32_t& value);

  std::string_view body_;
  size_t at_ = 0;
};

// "invalid character 'c' looking for beginning of value"
Error InvalidBeginningOfValue(char c);

// "json: <what> unexpected end of JSON input"
Error UnexpectedEnd(std::string_view what);

// "expected <what>"
Error Expected(std::string_view what);

}  // namespace tracker::json
