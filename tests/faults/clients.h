#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace tracker::testing {

// Runs `work(i)` for i in 0..count-1, each on a thread of its own, and waits for all.
void Concurrently(int count, const std::function<void(int)>& work);

// Clients that each send requests in a loop on a thread of their own until
// stopped. `request(client, round)` sends one and returns its answer.
class Load {
 public:
  using Request = std::function<HttpResponse(int client, int round)>;
  Load(int clients, Request request);
  ~Load();
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

  // Lets every client finish its request in progress; returns all the answers.
  std::vector<HttpResponse> Stop();

 private:
  Request request_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<HttpResponse> answers_;
  std::vector<std::thread> clients_;
};

// True until the process has ended (a zombie counts as ended).
bool Alive(pid_t pid);

// POST or PUT with a JSON body.
HttpResponse Send(std::string_view method, std::string_view target, std::string_view body);

// The envelope of an error answer starts so, its message following.
inline constexpr std::string_view kErrorEnvelope = R"({"status":"Error","message":")";

}  // namespace tracker::testing
