/*
 * Builds answers in two shapes: plain text, and a JSON envelope that BeginEnvelope leaves open
 * after "data": so that WriteJSON can append the value and the closing brace.
 */
#include "internal/server/response/api/response.h"

#include <boost/beast/http/field.hpp>

namespace tracker::server::response::api {

namespace http = boost::beast::http;

Response PlainError(unsigned code, std::string_view message) {
  Response answer;
  answer.status = code;
  answer.headers.set(http::field::content_type, "text/plain; charset=utf-8");
  answer.headers.set("X-Content-Type-Options", "nosniff");
  answer.body.reserve(message.size() + 1);
  answer.body += message;
  answer.body += '\n';
  return answer;
}

Response BeginEnvelope(std::optional<std::string_view> message, unsigned code) {
  Response answer;
  answer.status = code;
  answer.headers.set(http::field::content_type, "application/json");
  answer.body +=
      code < 400 ? R"({"status":"Success","message":)" : R"({"status":"Error","message":)";
  // A message that is present but empty becomes "", while an absent one becomes null.
  if (message) {
    json::AppendQuoted(answer.body, *message);
  } else {
    answer.body += "null";
  }
  answer.body += R"(,"data":)";
  return answer;
}

Response Error(const tracker::Error& err, unsigned code) {
  // The status word follows from code, so a code below 400 would still say "Success".
  return WriteJSON(std::string_view(err.message), code, std::nullopt);
}

}  // namespace tracker::server::response::api
