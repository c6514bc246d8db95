#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tracker::auth {

// A new session token: 32 random bytes from libsodium as 43 characters of
// unpadded base64url. It is shown once, to the client that signed in; the
// service keeps only its TokenHash.
std::string NewToken();

// The start of every token for scripts, so that secret scanners find a leaked one.
inline constexpr std::string_view kApiTokenPrefix = "trk_";

// A new token for scripts: kApiTokenPrefix and a NewToken.
inline std::string NewApiToken() { return std::string(kApiTokenPrefix) + NewToken(); }

inline bool IsApiToken(std::string_view token) { return token.starts_with(kApiTokenPrefix); }

using Sha256 = std::array<unsigned char, 32>;

Sha256 Sha256Of(std::string_view text);

// The SHA-256 as 64 lower-case hex digits.
std::string Hex(const Sha256& digest);

inline std::string Sha256Hex(std::string_view text) { return Hex(Sha256Of(text)); }

// What the sessions table holds in place of the token.
inline std::string TokenHash(std::string_view token) { return Sha256Hex(token); }

// The token that an Authorization header value carries: the value itself, or
// what follows the scheme word "Bearer" (any letter case) and blanks. Nothing
// for an empty value.
std::optional<std::string_view> TokenFromAuthorization(std::string_view value);

}  // namespace tracker::auth
