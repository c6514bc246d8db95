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

// True for a valid two-byte sequence at `at`.
bool IsPlainTwoByteSequence(std::string_view value, size_t at) {
  if (value.size() - at < 2) return false;
  const auto lead = static_cast<unsigned char>(value[at]);
  const auto next = static_cast<unsigned char>(value[at + 1]);
  return lead >= 0xC2 && lead <= 0xDF && next >= 0x80 && next <= 0xBF;
}

using Bytes = signed char __attribute__((vector_size(16)));
using Words = uint64_t __attribute__((vector_size(16)));

// True when none of the bytes needs a look of its own: all are ASCII, none is
// a control character or one of the escaped five. Signed, the bytes from 0x80
// up are below 0x20 too.
bool Plain(Bytes bytes) {
  const auto special = reinterpret_cast<Words>((bytes < 0x20) | (bytes == '"') | (bytes == '\\') |
                                               (bytes == '<') | (bytes == '>') | (bytes == '&'));
  return (special[0] | special[1]) == 0;
}

bool SixteenPlainBytes(const char* from) {
  Bytes bytes;
  std::memcpy(&bytes, from, sizeof bytes);
  return Plain(bytes);
}

// The eight bytes at `first` and the eight at `second`, which may overlap.
bool TwiceEightPlainBytes(const char* first, const char* second) {
  uint64_t one;
  uint64_t other;
  std::memcpy(&one, first, sizeof one);
  std::memcpy(&other, second, sizeof other);
  return Plain(reinterpret_cast<Bytes>(Words{one, other}));
}

// The place of the first byte from `at` on that needs a look of its own, or
// the end. Sixteen bytes are checked at a time; a shorter rest is checked
// together with bytes already seen, in loads that end at the end.
size_t NextSpecial(std::string_view value, size_t at) {
  const size_t size = value.size();
  while (size - at >= 16 && SixteenPlainBytes(value.data() + at)) at += 16;
  if (at == size) return at;
  const char* end = value.data() + size;
  if (size - at < 16) {
    if (size >= 16) {
      if (SixteenPlainBytes(end - 16)) return size;
    } else if (size - at >= 8) {
      if (TwiceEightPlainBytes(value.data() + at, end - 8)) return size;
    }
  }
  while (kByteKinds[static_cast<unsigned char>(value[at])] == kPlain) ++at;
  return at;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view value) {
  out += '"';
  size_t at = 0;
  for (;;) {
    const size_t special = NextSpecial(value, at);
    out.append(value.data() + at, special - at);
    if (special == value.size()) break;
    const auto byte = static_cast<unsigned char>(value[special]);
    if (kByteKinds[byte] == kEscaped) {
      char escape[6];
      out.append(escape, static_cast<size_t>(WriteEscape(escape, byte) - escape));
      at = special + 1;
      continue;
    }
    // Two-byte sequences (Latin, Cyrillic, Greek, ...) are valid and never escaped.
    if (IsPlainTwoByteSequence(value, special)) {
      out.append(value.data() + special, 2);
      at = special + 2;
      continue;
    }
    const Utf8Char c = DecodeUtf8(value, special);
    const std::string_view escape = NonAsciiEscape(c);
    out.append(escape.empty() ? value.substr(special, c.width) : escape);
    at = special + c.width;
  }
  out += '"';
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

void Writer::Uint(uint64_t value) { PutNumber(value); }

void Writer::Int(int64_t value) { PutNumber(value); }

void Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
}

void Writer::Null() {
  Separate();
  out_ += "null";
}

void Writer::Encoded(std::string_view value) {
  Separate();
  out_ += value;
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
