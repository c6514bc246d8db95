/*
 * Provides the concurrency helpers for tests that put the service under parallel requests, either
 * a fixed set of workers or clients looping until stopped, plus a process check and a JSON sender.
 */
#include "tests/faults/clients.h"

#include <fstream>
#include <utility>

namespace tracker::testing {

void Concurrently(int count, const std::function<void(int)>& work) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) threads.emplace_back(work, i);
  // Joining before returning keeps the referenced work alive for every thread.
  for (std::thread& thread : threads) thread.join();
}

Load::Load(int clients, Request request) : request_(std::move(request)) {
  for (int client = 0; client < clients; ++client) {
    clients_.emplace_back([this, client] {
      for (int round = 0; !stopping_; ++round) {
        // The request runs outside the lock, so clients overlap and only storing answers is
        // serialized.
        HttpResponse answer = request_(client, round);
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
      }
    });
  }
}

Load::~Load() { Stop(); }

std::vector<HttpResponse> Load::Stop() {
  stopping_ = true;
  for (std::thread& client : clients_) {
    // A test may call Stop itself before the destructor does; threads already joined are skipped.
    if (client.joinable()) client.join();
  }
  std::lock_guard lock(mutex_);
  return std::exchange(answers_, {});
}

bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (name) S ...": the state follows the name, which may hold blanks.
  const size_t name_end = line.rfind(')');
  // In "12 (a b) S" the last parenthesis is at 7 and the state at 9.
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
}

HttpResponse Send(std::string_view method, std::string_view target, std::string_view body) {
  return Http(method, target, body, {{"Content-Type", "application/json"}});
}

}  // namespace tracker::testing
