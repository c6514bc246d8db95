#pragma once

#include <string_view>

#include "internal/http/http.h"

namespace tracker::http {

// The plain-text error answer: text/plain; charset=utf-8, nosniff, message + "\n".
Response PlainError(unsigned code, std::string_view message);

}  // namespace tracker::http
