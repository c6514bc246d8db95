#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/error/error.h"
#include "internal/http/http.h"
#include "internal/json/reader.h"

namespace tracker::server::request::api {

// The path value `name` as an unsigned 64-bit decimal number, with the number
// parser's texts: `ParseUint: parsing "abc": invalid syntax` and
// `...: value out of range`.
Result<uint64_t> Param(const http::Request& request, std::string_view name);

// The first value of `name` in the request's query ("a=1&b=x+y"): pairs split
// at "&", "+" read as a blank and "%XX" escapes decoded in names and values. A
// pair with a malformed escape, or with a ";", counts for nothing; nothing
// when no pair has the name.
std::optional<std::string> QueryValue(const http::Request& request, std::string_view name);

// A name without its surrounding blanks; "name must not be empty" for one of
// blanks alone.
Result<void> TrimName(std::string& name);

// Strict decoding of the request body into a record's fields (see json::DecodeStrict).
Result<void> DecodeBody(const http::Request& request, std::string_view record,
                        std::span<const json::Field> fields);

}  // namespace tracker::server::request::api
