/*
 * Reads the typed inputs of an API call out of an HTTP request: a number from the path, a value
 * from the query string, a trimmed name and a JSON body. Path numbers and names are checked here,
 * and their failures come back as an Error in the Result; body decoding is handed on to the JSON
 * reader. A query value has no error of its own, since a malformed pair is passed over as if it
 * were absent.
 */
#include "internal/server/request/api/request.h"

#include <limits>
#include <string>

#include "internal/json/quote.h"

namespace tracker::server::request::api {
namespace {

Error ParseError(std::string_view text, std::string_view reason) {
  return Error{"ParseUint: parsing " + json::Quote(text) + ": " + std::string(reason)};
}

// A query name or value as meant: "+" is a blank, "%XX" a byte; nothing when
// an escape is malformed.
std::optional<std::string> Unescaped(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i] == '+' ? ' ' : text[i];
      continue;
    }
    // Both digits must lie inside the text: in "%4" the index i + 2 equals the size, so high
    // becomes -1 and nothing past the end is read. The next line reads the second digit only when
    // high is valid.
    const int high = i + 2 < text.size() ? hex(text[i + 1]) : -1;
    const int low = high < 0 ? -1 : hex(text[i + 2]);
    if (low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> QueryValue(const http::Request& request, std::string_view name) {
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t equals = pair.find('=');
    // Without an "=" the position is npos, so substr takes the whole pair as the key, and the
    // value below becomes empty text.
    const std::optional<std::string> key = Unescaped(pair.substr(0, equals));
    if (!key || *key != name) continue;
    std::optional<std::string> value =
        Unescaped(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    // A malformed value doesn't end the search: "project=%zz&project=ok" gives "ok".
    if (value) return value;
  }
  return std::nullopt;
}

Result<uint64_t> Param(const http::Request& request, std::string_view name) {
  const std::string_view text = request.PathValue(name);
  if (text.empty()) return std::unexpected(ParseError(text, "invalid syntax"));
  // All characters are checked before any arithmetic, so that a text both too long and malformed,
  // such as "18446744073709551616x", is reported as invalid syntax and not as out of range.
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(ParseError(text, "invalid syntax"));
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + digit > kMax without overflowing. With value 1844674407370955161, digit 5
    // passes because the quotient is the same number, while for digit 6 the quotient ends in 160
    // and the text is refused.
    if (value > (kMax - digit) / 10) return std::unexpected(ParseError(text, "value out of range"));
    value = value * 10 + digit;
  }
  return value;
}

Result<void> TrimName(std::string& name) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const size_t first = name.find_first_not_of(kBlanks);
  if (first == std::string::npos) return Fail("name must not be empty");
  // A non-blank exists here, so the last one is found too: for " ab " first is 1, last is 2 and
  // the length is 2.
  name = name.substr(first, name.find_last_not_of(kBlanks) - first + 1);
  return {};
}

Result<void> DecodeBody(const http::Request& request, std::string_view record,
                        std::span<const json::Field> fields) {
  return json::DecodeStrict(request.body, record, fields);
}

}  // namespace tracker::server::request::api
