#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <string>

#include "internal/error/error.h"

namespace tracker::repository::user {

// Argon2id hashing and verification (libsodium, interactive limits). Both cost
// tens of milliseconds of CPU and 64 MiB of memory each, so they run on a small
// pool of worker threads of their own; the calling coroutine resumes on its own
// executor. Safe for concurrent use.
class Passwords {
 public:
  // Initialises libsodium and computes the dummy hash; ends the process when the
  // library cannot work at all.
  Passwords();
  Passwords(const Passwords&) = delete;
  Passwords& operator=(const Passwords&) = delete;

  // The self-describing Argon2id string for `password`, salt included.
  boost::asio::awaitable<Result<std::string>> Hash(std::string password);

  // Whether `password` matches `hash`; a malformed hash matches nothing.
  boost::asio::awaitable<bool> Verify(std::string hash, std::string password);

  // Checks `password` against a hash that no password matches, in the time a
  // real check takes, so an unknown login cannot be told from a wrong password.
  boost::asio::awaitable<void> VerifyDummy(std::string password);

 private:
  boost::asio::thread_pool workers_;
  std::string dummy_hash_;
};

}  // namespace tracker::repository::user
