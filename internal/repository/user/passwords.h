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
  // Initialises libsodium; ends the process when the library cannot work at all.
  Passwords();
  Passwords(const Passwords&) = delete;
  Passwords& operator=(const Passwords&) = delete;

  // The self-describing Argon2id string for `password`, salt included.
  boost::asio::awaitable<Result<std::string>> Hash(std::string password);

  // Whether `password` matches `hash`; a malformed hash matches nothing.
  boost::asio::awaitable<bool> Verify(std::string hash, std::string password);

  // Takes the time a real check of `password` takes, with nothing to check it
  // against, so an unknown login cannot be told from a wrong password.
  boost::asio::awaitable<void> VerifyDummy(std::string password);

 private:
  boost::asio::thread_pool workers_;
};

}  // namespace tracker::repository::user
