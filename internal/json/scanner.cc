/*
 * Cuts a body into the tokens the decoder asks for, moving a single cursor, at_, forward. The Read
 * methods trust the caller to have looked at the first character and step over it unchecked.
 * ReadString copies plain text in runs and calls ReadEscape at a backslash, which takes its hex
 * digits from ReadHex4. After a failure the cursor stays where the fault was met, and text decoded
 * so far remains in the output.
 */
#include "internal/json/scanner.h"

#include <array>
#include <cstdint>

#include "internal/json/utf8.h"

namespace tracker::json {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of string text copied as it is.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  stops['"'] = true;
  stops['\\'] = true;
  // Bytes from 0x80 up stop the run so that their UTF-8 gets checked.
  for (int b = 0x80; b < 0x100; ++b) stops[b] = true;
  return stops;
}();

// A byte as the character of that code point, the way messages name it.
void AppendCharacter(std::string& out, char c) { AppendUtf8(out, static_cast<unsigned char>(c)); }

// "json: invalid character c as <literal>", the character left out at the end.
Error InvalidCharacterIn(char c, std::string_view literal) {
  std::string message = "json: invalid character ";
  // NUL is what Peek gives at the end, so "nul" yields "invalid character as null".
  if (c != '\0') {
    AppendCharacter(message, c);
    message += ' ';
  }
  message += "as ";
  message += literal;
  return Error{std::move(message)};
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

Error InvalidBeginningOfValue(char c) {
  std::string message = "invalid character '";
  AppendCharacter(message, c);
  message += "' looking for beginning of value";
  return Error{std::move(message)};
}

Error UnexpectedEnd(std::string_view what) {
  std::string message = "json: ";
  message += what;
  message += " unexpected end of JSON input";
  return Error{std::move(message)};
}

Error Expected(std::string_view what) {
  std::string message = "expected ";
  message += what;
  return Error{std::move(message)};
}

char Scanner::SkipBlanks() {
  while (!AtEnd()) {
    const char c = body_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++at_;
  }
  return '\0';
}

Result<void> Scanner::ReadNull() {
  Advance();  // n
  for (char expected : {'u', 'l', 'l'}) {
    // The cursor moves only past a match, so Peek still names the offending byte.
    if (Peek() != expected) return std::unexpected(InvalidCharacterIn(Peek(), "null"));
    Advance();
  }
  return {};
}

Result<std::string_view> Scanner::ReadString(std::string& decoded) {
  Advance();  // opening quote
  const size_t first = at_;
  size_t copied = at_;  // body_[copied, at_) is plain text not yet appended
  while (!AtEnd()) {
    const char c = body_[at_];
    // The cast matters: where char is signed, a byte from 0x80 up would be a negative index.
    if (!kStringStops[static_cast<unsigned char>(c)]) {
      ++at_;
      continue;
    }
    if (c != '"' && c != '\\') {
      const Utf8Char u = DecodeUtf8(body_, at_);
      if (u.valid) {
        // A valid character stays in the pending run and is copied with it later.
        at_ += u.width;
        continue;
      }
    }
    // Pending text must go out before an escape or replacement is appended, or the order would be
    // lost.
    decoded.append(body_.data() + copied, at_ - copied);
    if (c == '"') {
      const std::string_view raw = body_.substr(first, at_ - first);
      ++at_;
      return raw;
    }
    if (c == '\\') {
      if (auto escaped = ReadEscape(decoded); !escaped) return std::unexpected(escaped.error());
    } else {
      decoded += kReplacementCharacter;
      // Only one byte is skipped, so a good character right after a bad byte still decodes.
      ++at_;
    }
    copied = at_;
  }
  return std::unexpected(UnexpectedEnd("string"));
}

// At a backslash: appends the character the escape stands for. A malformed
// escape is reported like a string cut short.
Result<void> Scanner::ReadEscape(std::string& decoded) {
  Advance();  // backslash
  const char c = Peek();
  // Peek alone can't tell the end from a NUL byte.
  if (AtEnd()) return std::unexpected(UnexpectedEnd("string"));
  Advance();
  switch (c) {
    case '"':
      decoded += '"';
      return {};
    case '\\':
      decoded += '\\';
      return {};
    case '/':
      decoded += '/';
      return {};
    case 'b':
      decoded += '\b';
      return {};
    case 'f':
      decoded += '\f';
      return {};
    case 'n':
      decoded += '\n';
      return {};
    case 'r':
      decoded += '\r';
      return {};
    case 't':
      decoded += '\t';
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(UnexpectedEnd("string"));
  }
  char32_t unit = 0;
  if (!ReadHex4(unit)) return std::unexpected(UnexpectedEnd("string"));
  // ReadHex4 succeeded, so at_ is at most the body's size and substr can't throw.
  if (IsHighSurrogate(unit) && body_.substr(at_, 2) == "\\u") {
    // A pair makes one character; anything else leaves the first half alone.
    const size_t pair_at = at_;
    at_ += 2;
    char32_t low = 0;
    if (ReadHex4(low) && IsLowSurrogate(low)) {
      // For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(decoded, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      return {};
    }
    at_ = pair_at;
  }
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
    decoded += kReplacementCharacter;
  } else {
    AppendUtf8(decoded, unit);
  }
  return {};
}

bool Scanner::ReadHex4(char32_t& value) {
  // The subtraction can't wrap, since both callers have just stepped over bytes that exist.
  if (body_.size() - at_ < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = body_[at_ + i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Each digit shifts the earlier ones up four bits: 00e9 gives 0xE9. The cursor moves only when
    // four digits were good.
    value = value << 4 | static_cast<char32_t>(digit);
  }
  at_ += 4;
  return true;
}

std::string_view Scanner::ReadNumber() {
  const size_t first = at_;
  if (Peek() == '-') Advance();
  // A leading 0 ends the integer part, so 01 yields "0" and leaves the 1 unread.
  if (Peek() == '0') {
    Advance();
  } else {
    while (IsDigit(Peek())) Advance();
  }
  if (Peek() == '.') {
    Advance();
    while (IsDigit(Peek())) Advance();
  }
  if (Peek() == 'e' || Peek() == 'E') {
    Advance();
    if (Peek() == '+' || Peek() == '-') Advance();
    while (IsDigit(Peek())) Advance();
  }
  return body_.substr(first, at_ - first);
}

}  // namespace tracker::json
