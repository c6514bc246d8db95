#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/error/error.h"
#include "internal/json/writer.h"
#include "internal/server/http.h"

namespace tracker::server::response::api {

// The plain-text error answer: text/plain; charset=utf-8, nosniff, message + "\n".
Response PlainError(unsigned code, std::string_view message);

// An answer whose body holds the envelope up to its "data": value:
// {"status":"Success"|"Error","message":null|"...","data":  (Content-Type application/json).
Response BeginEnvelope(std::optional<std::string_view> message, unsigned code);

// The envelope answer: "Success" below 400, else "Error". An unencodable value
// gives the plain-text 500 "unknown error".
template <class Data>
Response WriteJSON(std::optional<std::string_view> message, unsigned code, const Data& data) {
  Response answer = BeginEnvelope(message, code);
  json::Writer writer(answer.body);  // straight into the answer buffer
  ToJson(writer, data);
  if (!writer.ok()) return PlainError(500, "unknown error");
  answer.body += "}\n";
  return answer;
}

// Error(err, code): WriteJSON with the error's text as message and no data.
Response Error(const tracker::Error& err, unsigned code);

}  // namespace tracker::server::response::api
