#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <string>

#include "internal/error/error.h"

namespace tracker::repository::user {

// Argon2id hashing and verification (libsodium). Both cost tens of milliseconds
// of CPU and 9 MiB of memory each, so they run on a small pool of worker
// threads of their own; the calling coroutine resumes on its own executor. The
// service and the admin tool hash through this class alone, so they share its
// limits. Safe for concurrent use.
class Passwords {
 public:
  // The worker threads that hash and verify.
  static constexpr int kWorkers = 2;

  // Initialises libsodium; ends the process when the library cannot work at all.
  Passwords();
  Passwords(const Passwords&) = delete;
  Passwords& operator=(const Passwords&) = delete;

  // The self-describing Argon2id string for `password`, salt included.
  boost::asio::awaitable<Result<std::string>> Hash(std::string password);

  // Whether `password` matches `hash`; a malformed hash matches nothing.
  boost::asio::awaitable<bool> Verify(std::string hash, std::string password);

  // Whether `hash` was made with other limits than Hash uses now (or is not one
  // of ours): it should be replaced once its password is known.
  bool NeedsRehash(const std::string& hash) const;

  // Takes the time a real check of `password` takes, with nothing to check it
  // against, so an unknown login cannot be told from a wrong password.
  boost::asio::awaitable<void> VerifyDummy(std::string password);

 private:
  boost::asio::thread_pool workers_;
};

}  // namespace tracker::repository::user
