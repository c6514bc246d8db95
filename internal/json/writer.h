#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/timestamp/timestamp.h"

namespace tracker::json {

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
