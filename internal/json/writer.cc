#include "internal/json/writer.h"

#include <array>
#include <cstdint>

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

void AppendEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escape, sizeof escape);
}

// The escape for a non-ASCII sequence, or empty when it is copied unchanged.
std::string_view NonAsciiEscape(const Utf8Char& c) {
  if (!c.valid) return "\\ufffd";
  if (c.code_point == 0x2028) return "\\u2028";
  if (c.code_point == 0x2029) return "\\u2029";
  return {};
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
  out += '"';
  size_t copied = 0;  // value[copied, at) is plain and not yet appended
  size_t at = 0;
  while (at < value.size()) {
    const auto byte = static_cast<unsigned char>(value[at]);
    const ByteKind kind = kByteKinds[byte];
    if (kind == kPlain) {
      ++at;
      continue;
    }
    size_t width = 1;
    std::string_view escape;
    if (kind == kNonAscii) {
      const Utf8Char c = DecodeUtf8(value, at);
      width = c.width;
      escape = NonAsciiEscape(c);
      if (escape.empty()) {
        at += width;
        continue;
      }
    }
    out.append(value.data() + copied, at - copied);
    if (kind == kEscaped) {
      AppendEscape(out, byte);
    } else {
      out += escape;
    }
    at += width;
    copied = at;
  }
  out.append(value.data() + copied, at - copied);
  out += '"';
}

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

void Writer::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
}

void Writer::EndObject() {
  out_ += '}';
  first_.pop_back();
}

void Writer::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
}

void Writer::EndArray() {
  out_ += ']';
  first_.pop_back();
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_ += ':';
  after_key_ = true;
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
