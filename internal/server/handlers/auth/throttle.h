#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace tracker::server::handlers::auth {

// Counts failed sign-ins per login name and per client address over a sliding
// window, and lets an attempt through only while both counts are under their
// limits. An attempt under way counts as a failure until it ends, so that a
// burst cannot slip through before its first failure is known. Safe for
// concurrent use.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    size_t per_login = 5;
    size_t per_address = 20;
    std::chrono::seconds window{15 * 60};
    // Names (and addresses) tracked at once, each kind; past it a new one is
    // held by the other limit alone, so a flood of names cannot take memory.
    size_t tracked = 65536;
  };

  // An attempt that was let through; ending it without Failed or Succeeded
  // (the password was never checked) leaves no trace.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();

    void Failed();
    void Succeeded();  // forgets the login's failures

   private:
    friend class Throttle;
    Attempt(Throttle* throttle, std::string login_key, std::string address, bool login_tracked,
            bool address_tracked);
    enum class Outcome { kUnchecked, kFailed, kSucceeded };
    void End(Outcome outcome);

    Throttle* throttle_;  // null once ended or moved from
    std::string login_key_;
    std::string address_;
    bool login_tracked_;
    bool address_tracked_;
  };

  Throttle() : Throttle(Limits{}) {}
  explicit Throttle(Limits limits) : limits_(limits) {}

  // The attempt, or how long to wait (at least a second) before one is let through.
  std::variant<Attempt, std::chrono::seconds> Admit(std::string_view login,
                                                    std::string_view address);

 private:
  struct Record {
    std::deque<Clock::time_point> failures;  // the latest, at most the limit, oldest first
    size_t pending = 0;
  };
  using Records = std::unordered_map<std::string, Record>;

  // The wait before `key` is under `limit`; zero when it is already.
  std::chrono::seconds Wait(Records& records, const std::string& key, size_t limit,
                            Clock::time_point now);
  // Counts one more attempt of `key`; false when there is no room to track it.
  bool Reserve(Records& records, const std::string& key, Clock::time_point now);
  void Release(Records& records, const std::string& key, bool failed, bool forget, size_t limit,
               Clock::time_point now);
  void End(const Attempt& attempt, Attempt::Outcome outcome);

  const Limits limits_;
  std::mutex mutex_;
  Records logins_;     // by the SHA-256 of the login
  Records addresses_;  // by the address
};

}  // namespace tracker::server::handlers::auth
