/*
 * Creates session tokens, hashes them and extracts them from an Authorization header value. The
 * hash is taken over the token's text, not over its random bytes, so a lookup must hash the same
 * 43 characters that NewToken returned.
 */
#include "internal/auth/token.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

#include "internal/log/log.h"

namespace tracker::auth {
namespace {

constexpr size_t kTokenBytes = 32;

// sodium_init is idempotent and thread-safe; without it randombytes may not be
// seeded, and a token must never be guessable.
void EnsureSodium() {
  // The static runs sodium_init once, even when several threads arrive first together; a result of
  // 1 means already initialised, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    log::WriteAll(2, "Unable to prepare session tokens: libsodium cannot be initialised\n");
    std::exit(1);
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string NewToken() {
  EnsureSodium();
  std::array<unsigned char, kTokenBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length counts the closing NUL: 44 for 32 bytes, which leaves 43 characters in the
  // returned string.
  std::array<char, sodium_base64_ENCODED_LEN(kTokenBytes, kVariant)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(text.data());
}

Sha256 Sha256Of(std::string_view text) {
  static_assert(sizeof(Sha256) == crypto_hash_sha256_BYTES);
  Sha256 digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  return digest;
}

std::string Hex(const Sha256& digest) {
  std::array<char, sizeof(Sha256) * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), hex.size() - 1);
}

std::optional<std::string_view> TokenFromAuthorization(std::string_view value) {
  constexpr std::string_view kScheme = "bearer";
  // The strict size test keeps the index of the blank in range. "Bearer" alone therefore stays
  // whole as a token, while "Bearer " is stripped to nothing.
  if (value.size() > kScheme.size() &&
      EqualsIgnoringCase(value.substr(0, kScheme.size()), kScheme) &&
      IsBlank(value[kScheme.size()])) {
    value.remove_prefix(kScheme.size());
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  }
  if (value.empty()) return std::nullopt;
  // The view points into the caller's text, which must outlive it.
  return value;
}

}  // namespace tracker::auth
