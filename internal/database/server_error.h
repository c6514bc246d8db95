#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string_view>

#include "internal/error/error.h"

namespace tracker::database {

// "SEVERITY: message (SQLSTATE code)" of an error the server reported in a
// result; nothing when the result carries no server error (a failure of libpq's own).
std::optional<Error> ServerError(const PGresult* result);

// The same text from a connection's error message written in PQERRORS_VERBOSE
// form ("... failed: FATAL:  28P01: password authentication failed ..."); nothing
// when the message holds no server error.
std::optional<Error> ServerErrorInMessage(std::string_view message);

}  // namespace tracker::database
