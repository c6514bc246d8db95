/*
 * Builds the plain-text error answer, reserving one byte beyond the message so that the closing
 * line feed fits without another allocation.
 */
#include "internal/http/plain_error.h"

#include <boost/beast/http/field.hpp>

namespace tracker::http {

Response PlainError(unsigned code, std::string_view message) {
  Response answer;
  answer.status = code;
  answer.headers.set(boost::beast::http::field::content_type, "text/plain; charset=utf-8");
  answer.headers.set("X-Content-Type-Options", "nosniff");
  answer.body.reserve(message.size() + 1);
  answer.body += message;
  answer.body += '\n';
  return answer;
}

}  // namespace tracker::http
