#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/error/error.h"
#include "internal/http/http.h"
#include "internal/http/plain_error.h"
#include "internal/json/writer.h"

namespace tracker::server::response::api {

// An answer whose body holds the envelope up to its "data": value:
// {"status":"Success"|"Error","message":null|"...","data":  (Content-Type application/json).
http::Response BeginEnvelope(std::optional<std::string_view> message, unsigned code);

// The envelope answer: "Success" below 400, else "Error". An unencodable value
// gives the plain-text 500 "unknown error".
template <class Data>
http::Response WriteJSON(std::optional<std::string_view> message, unsigned code, const Data& data) {
  http::Response answer = BeginEnvelope(message, code);
  json::Writer writer(answer.body);  // straight into the answer buffer
  ToJson(writer, data);
  if (!writer.ok()) return http::PlainError(500, "unknown error");
  answer.body += "}\n";
  return answer;
}

// Error(err, code): WriteJSON with the error's text as message and no data.
http::Response Error(const tracker::Error& err, unsigned code);

}  // namespace tracker::server::response::api
