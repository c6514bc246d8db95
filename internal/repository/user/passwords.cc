#include "internal/repository/user/passwords.h"

#include <sodium.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "internal/log/log.h"

namespace tracker::repository::user {
namespace {

constexpr int kWorkerThreads = 2;

// The Argon2id string of `password`, or nothing when the hash could not be
// made (libsodium fails only when the memory cannot be had).
std::optional<std::string> HashNow(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out.data());
}

bool VerifyNow(const std::string& hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

[[noreturn]] void DieAtStart(std::string_view why) {
  log::WriteAll(2, "Unable to prepare password hashing: " + std::string(why) + "\n");
  std::exit(1);
}

}  // namespace

Passwords::Passwords() : workers_(kWorkerThreads) {
  if (sodium_init() < 0) DieAtStart("libsodium cannot be initialised");
}

boost::asio::awaitable<Result<std::string>> Passwords::Hash(std::string password) {
  auto hash = co_await boost::asio::co_spawn(
      workers_,
      [&password]() -> boost::asio::awaitable<std::optional<std::string>> {
        co_return HashNow(password);
      },
      boost::asio::use_awaitable);
  if (!hash) co_return Fail("the password could not be hashed: out of memory");
  co_return std::move(*hash);
}

boost::asio::awaitable<bool> Passwords::Verify(std::string hash, std::string password) {
  co_return co_await boost::asio::co_spawn(
      workers_,
      [&hash, &password]() -> boost::asio::awaitable<bool> { co_return VerifyNow(hash, password); },
      boost::asio::use_awaitable);
}

boost::asio::awaitable<void> Passwords::VerifyDummy(std::string password) {
  // A check is one hash computation with the stored limits, which are the ones
  // HashNow uses: hashing the password once takes the same time.
  co_await boost::asio::co_spawn(
      workers_,
      [&password]() -> boost::asio::awaitable<void> {
        HashNow(password);
        co_return;
      },
      boost::asio::use_awaitable);
}

}  // namespace tracker::repository::user
