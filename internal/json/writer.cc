#include "internal/json/writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "internal/json/utf8.h"

namespace tracker::json {
namespace {

enum ByteKind : uint8_t {
  kPlain,     // copied as it is
  kEscaped,   // written as an escape sequence
  kNonAscii,  // starts a sequence that is checked as UTF-8
};

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int b = 0; b < 0x20; ++b) kinds[b] = kEscaped;
  for (int b = 0x80; b < 0x100; ++b) kinds[b] = kNonAscii;
  for (unsigned char b : {'"', '\\', '<', '>', '&'}) kinds[b] = kEscaped;
  return kinds;
}();

// The letter after the backslash for bytes with a short escape, else 0.
constexpr std::array<char, 256> kShortEscapes = [] {
  std::array<char, 256> letters{};
  letters['"'] = '"';
  letters['\\'] = '\\';
  letters['\n'] = 'n';
  letters['\r'] = 'r';
  letters['\t'] = 't';
  return letters;
}();

// Writes the escape for an ASCII byte at `to`; returns the end of what it wrote.
char* WriteEscape(char* to, unsigned char byte) {
  constexpr std::string_view kHex = "0123456789abcdef";
  *to++ = '\\';
  if (const char letter = kShortEscapes[byte]) {
    *to++ = letter;
    return to;
  }
  *to++ = 'u';
  *to++ = '0';
  *to++ = '0';
  *to++ = kHex[byte >> 4];
  *to++ = kHex[byte & 0xF];
  return to;
}

// The escape for a non-ASCII sequence, or empty when it is copied unchanged.
std::string_view NonAsciiEscape(const Utf8Char& c) {
  if (!c.valid) return "\\ufffd";
  if (c.code_point == 0x2028) return "\\u2028";
  if (c.code_point == 0x2029) return "\\u2029";
  return {};
}

// Two-byte sequences (Latin, Cyrillic, Greek, ...) are valid and never escaped.
bool IsPlainTwoByteSequence(std::string_view value, size_t at) {
  if (value.size() - at < 2) return false;
  const auto lead = static_cast<unsigned char>(value[at]);
  const auto next = static_cast<unsigned char>(value[at + 1]);
  return lead >= 0xC2 && lead <= 0xDF && next >= 0x80 && next <= 0xBF;
}

// True when none of the 16 bytes at `from` needs a look of its own: all are
// ASCII, none is a control character or one of the escaped five. Signed, the
// bytes from 0x80 up are below 0x20 too.
bool SixteenPlainBytes(const char* from) {
  using Bytes = signed char __attribute__((vector_size(16)));
  Bytes bytes;
  std::memcpy(&bytes, from, sizeof bytes);
  const Bytes special = (bytes < 0x20) | (bytes == '"') | (bytes == '\\') | (bytes == '<') |
                        (bytes == '>') | (bytes == '&');
  uint64_t halves[2];
  std::memcpy(halves, &special, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

// Writes `value` quoted and escaped at `to`; returns the end of what it wrote.
char* WriteQuoted(char* to, std::string_view value) {
  *to++ = '"';
  size_t copied = 0;  // value[copied, at) is plain and not yet written
  size_t at = 0;
  while (at < value.size()) {
    if (value.size() - at >= 16 && SixteenPlainBytes(value.data() + at)) {
      at += 16;
      continue;
    }
    const auto byte = static_cast<unsigned char>(value[at]);
    const ByteKind kind = kByteKinds[byte];
    if (kind == kPlain) {
      ++at;
      continue;
    }
    size_t width = 1;
    std::string_view escape;
    if (kind == kNonAscii) {
      if (IsPlainTwoByteSequence(value, at)) {
        at += 2;
        continue;
      }
      const Utf8Char c = DecodeUtf8(value, at);
      width = c.width;
      escape = NonAsciiEscape(c);
      if (escape.empty()) {
        at += width;
        continue;
      }
    }
    to = std::copy(value.data() + copied, value.data() + at, to);
    to = kind == kEscaped ? WriteEscape(to, byte) : std::copy(escape.begin(), escape.end(), to);
    at += width;
    copied = at;
  }
  to = std::copy(value.data() + copied, value.data() + at, to);
  *to++ = '"';
  return to;
}

void AppendDecimal(std::string& out, uint64_t value) {
  char digits[20];
  char* const end = digits + sizeof digits;
  char* first = end;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(first, static_cast<size_t>(end - first));
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view value) {
  // No byte grows to more than six ("\u00XX"); the unused room is cut off again.
  const size_t old_size = out.size();
  out.resize_and_overwrite(old_size + 6 * value.size() + 2, [&](char* data, size_t) {
    return static_cast<size_t>(WriteQuoted(data + old_size, value) - data);
  });
}

void Writer::Separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

void Writer::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
}

void Writer::EndObject() {
  out_ += '}';
  need_comma_ = true;
}

void Writer::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
}

void Writer::EndArray() {
  out_ += ']';
  need_comma_ = true;
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_ += ':';
  need_comma_ = false;
}

void Writer::String(std::string_view value) {
  Separate();
  AppendQuoted(out_, value);
}

void Writer::Uint(uint64_t value) {
  Separate();
  AppendDecimal(out_, value);
}

void Writer::Int(int64_t value) {
  Separate();
  if (value < 0) out_ += '-';
  AppendDecimal(out_, value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
}

void Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
}

void Writer::Null() {
  Separate();
  out_ += "null";
}

void Writer::Timestamp(const tracker::Timestamp& value) {
  Separate();
  out_ += '"';
  if (!AppendRfc3339(out_, value)) {
    ok_ = false;
    return;
  }
  out_ += '"';
}

}  // namespace tracker::json
