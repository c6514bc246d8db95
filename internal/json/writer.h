#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/timestamp/timestamp.h"

namespace tracker::json {

// Appends at most `most` bytes, which `write` puts from the place it gets to
// the place it gives back: one check of the room instead of one per piece.
template <class Write>
void AppendWritten(std::string& out, size_t most, Write write) {
  const size_t at = out.size();
  // The size given to the operation may be larger than asked for, so the new
  // length is taken from where the writing stopped.
  out.resize_and_overwrite(at + most, [&](char* data, size_t /*room*/) {
    return static_cast<size_t>(write(data + at) - data);
  });
}

// A compact JSON writer that appends to a caller's buffer. Strings are
// HTML-safe: < > & as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid
// UTF-8 bytes as \ufffd. Commas between members and elements are automatic.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  // A key that the code names as a string literal: when it needs no escape,
  // as the program's own keys never do, it goes out in one piece with its
  // comma and colon, since every member of every row of a list has one.
  template <size_t N>
  void Key(const char (&key)[N]) {
    constexpr size_t kSize = N - 1;
    if (!IsPlainAscii(std::string_view(key, kSize))) return Key(std::string_view(key, kSize));
    AppendWritten(out_, kSize + 4, [&](char* to) {
      if (need_comma_) *to++ = ',';
      need_comma_ = false;
      *to++ = '"';
      std::memcpy(to, key, kSize);
      to += kSize;
      *to++ = '"';
      *to++ = ':';
      return to;
    });
  }

  void String(std::string_view value);
  void Uint(uint64_t value);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();
  void Timestamp(const tracker::Timestamp& value);  // RFC 3339 string; marks failure past year 9999
  // A value that another writer has encoded already, copied as it is.
  void Encoded(std::string_view value);

  // False once a value could not be encoded; the buffer is then unusable.
  bool ok() const { return ok_; }

 private:
  void Separate();

  // True when no byte needs an escape or a look as UTF-8.
  static constexpr bool IsPlainAscii(std::string_view text) {
    for (const char c : text) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
        return false;
      }
    }
    return true;
  }

  // A number in decimal, after the comma it needs.
  template <class Integer>
  void PutNumber(Integer value) {
    AppendWritten(out_, 21, [&](char* to) {
      if (need_comma_) *to++ = ',';
      need_comma_ = true;
      return std::to_chars(to, to + 20, value).ptr;
    });
  }

  std::string& out_;
  // A value or a closing bracket came last, so the next member or element
  // needs a comma; an opening bracket or a key came last otherwise.
  bool need_comma_ = false;
  bool ok_ = true;
};

// Appends `value` as an HTML-safe JSON string literal, quotes included.
void AppendQuoted(std::string& out, std::string_view value);

// ToJson overloads for the basic kinds; records add their own next to their type.
inline void ToJson(Writer& w, std::string_view v) { w.String(v); }
inline void ToJson(Writer& w, const std::string& v) { w.String(v); }
inline void ToJson(Writer& w, uint32_t v) { w.Uint(v); }
inline void ToJson(Writer& w, uint64_t v) { w.Uint(v); }
inline void ToJson(Writer& w, int64_t v) { w.Int(v); }
inline void ToJson(Writer& w, int v) { w.Int(v); }
inline void ToJson(Writer& w, std::nullopt_t) { w.Null(); }
inline void ToJson(Writer& w, const tracker::Timestamp& v) { w.Timestamp(v); }

template <class T>
void ToJson(Writer& w, const std::optional<T>& v) {
  if (v) {
    ToJson(w, *v);
  } else {
    w.Null();
  }
}

template <class T>
void ToJson(Writer& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const auto& item : list) ToJson(w, item);
  w.EndArray();
}

}  // namespace tracker::json
