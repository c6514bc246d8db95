#include "internal/server/request/api/request.h"

#include <limits>
#include <string>

#include "internal/json/quote.h"

namespace tracker::server::request::api {
namespace {

Error ParseError(std::string_view text, std::string_view reason) {
  return Error{"ParseUint: parsing " + json::Quote(text) + ": " + std::string(reason)};
}

}  // namespace

Result<uint64_t> Param(const Request& request, std::string_view name) {
  const std::string_view text = request.PathValue(name);
  if (text.empty()) return std::unexpected(ParseError(text, "invalid syntax"));
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(ParseError(text, "invalid syntax"));
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::unexpected(ParseError(text, "value out of range"));
    value = value * 10 + digit;
  }
  return value;
}

Result<void> DecodeBody(const Request& request, std::string_view record,
                        std::span<const json::Field> fields) {
  return json::DecodeStrict(request.body, record, fields);
}

}  // namespace tracker::server::request::api
