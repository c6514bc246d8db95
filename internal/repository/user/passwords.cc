#include "internal/repository/user/passwords.h"

#include <sodium.h>

#include <array>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/log/log.h"

namespace tracker::repository::user {
namespace {

// 9 MiB and four passes (libsodium uses one lane): of the Argon2id settings
// OWASP gives as equally strong (19 MiB and two passes, 12 and three, 9 and
// four, ...), the one whose two checks at once, on top of what a burst of large
// answers leaves on the heap, stay within the service's memory budget. A check
// costs what the stored string names, so hashes made with other limits keep
// verifying; they are replaced at the next successful login.
constexpr unsigned long long kOpsLimit = 4;
constexpr size_t kMemLimit = size_t{9} << 20;

// The Argon2id string of `password`, or nothing when the hash could not be
// made (libsodium fails only when the memory cannot be had).
std::optional<std::string> HashNow(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), kOpsLimit, kMemLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out.data());
}

bool VerifyNow(const std::string& hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Runs `work` on a worker and resumes the caller on its own executor as soon as
// the work is done. A coroutine spawned on the workers would first queue its
// completion behind their other tasks: a burst of logins all finished together,
// after the last hash, and a steady stream of them hardly finished at all.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work>> OnWorker(boost::asio::thread_pool& workers,
                                                            Work work) {
  using Value = std::invoke_result_t<Work>;
  auto initiate = [&workers](auto handler, Work work) {
    auto caller = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    boost::asio::post(workers, [handler = std::move(handler), caller = std::move(caller),
                                work = std::move(work)]() mutable {
      Value value = work();
      boost::asio::post(caller.get_executor(),
                        [handler = std::move(handler), value = std::move(value)]() mutable {
                          std::move(handler)(std::move(value));
                        });
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Value)>(
      initiate, boost::asio::use_awaitable, std::move(work));
}

[[noreturn]] void DieAtStart(std::string_view why) {
  log::WriteAll(2, "Unable to prepare password hashing: " + std::string(why) + "\n");
  std::exit(1);
}

}  // namespace

Passwords::Passwords() : workers_(kWorkers) {
  if (sodium_init() < 0) DieAtStart("libsodium cannot be initialised");
}

boost::asio::awaitable<Result<std::string>> Passwords::Hash(std::string password) {
  std::optional<std::string> hash =
      co_await OnWorker(workers_, [&password] { return HashNow(password); });
  if (!hash) co_return Fail("the password could not be hashed: out of memory");
  co_return std::move(*hash);
}

boost::asio::awaitable<bool> Passwords::Verify(std::string hash, std::string password) {
  co_return co_await OnWorker(workers_, [&hash, &password] { return VerifyNow(hash, password); });
}

bool Passwords::NeedsRehash(const std::string& hash) const {
  return crypto_pwhash_str_needs_rehash(hash.c_str(), kOpsLimit, kMemLimit) != 0;
}

boost::asio::awaitable<void> Passwords::VerifyDummy(std::string password) {
  // A check is one hash computation with the stored limits, which are the ones
  // HashNow uses once NeedsRehash is false: hashing the password once takes the
  // same time.
  co_await OnWorker(workers_, [&password] { return HashNow(password).has_value(); });
}

}  // namespace tracker::repository::user
