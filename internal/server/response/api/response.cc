/*
 * Writes the opening of the JSON envelope and stops right after "data":, so that WriteJSON can
 * append the value and the closing brace to the same body.
 */
#include "internal/server/response/api/response.h"

#include <boost/beast/http/field.hpp>

namespace tracker::server::response::api {

namespace beast = boost::beast;

http::Response BeginEnvelope(std::optional<std::string_view> message, unsigned code) {
  http::Response answer;
  answer.status = code;
  answer.headers.set(beast::http::field::content_type, "application/json");
  answer.body +=
      code < 400 ? R"({"status":"Success","message":)" : R"({"status":"Error","message":)";
  if (message) {
    json::AppendQuoted(answer.body, *message);
  } else {
    answer.body += "null";
  }
  answer.body += R"(,"data":)";
  return answer;
}

http::Response Error(const tracker::Error& err, unsigned code) {
  // The nullopt passed as data is written as null.
  return WriteJSON(std::string_view(err.message), code, std::nullopt);
}

}  // namespace tracker::server::response::api
