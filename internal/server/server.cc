#include "internal/server/server.h"

#include <algorithm>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

namespace tracker::server {
namespace {

constexpr auto kDrainLimit = std::chrono::seconds(10);

// Runs the io_context on one thread per core, the calling thread included,
// until it is stopped.
void RunOnEveryCore(boost::asio::io_context& io) {
  // hardware_concurrency may report 0, and then cores - 1 would wrap around; the floor of 1 leaves
  // the calling thread to work alone. With 8 cores, 7 helpers join it.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> helpers;
  helpers.reserve(cores - 1);
  for (unsigned i = 1; i < cores; ++i) helpers.emplace_back([&io] { io.run(); });
  // A jthread joins when it is destroyed, so the function returns only after the helpers have left
  // io.run() too.
  io.run();
}

}  // namespace

Server::Server(Context ctx, std::unique_ptr<Listener> http) : ctx_(ctx), http_(std::move(http)) {}

Result<void> Server::Start() {
  // Watched before the port opens, so that whoever sees the port can end the
  // process gracefully.
  boost::asio::signal_set terminate(*ctx_.io, SIGTERM);
  if (Result<void> opened = http_->Open(); !opened) return opened;
  Result<void> outcome;
  terminate.async_wait([this](const boost::system::error_code& error, int) {
    // A cancelled wait arrives here with an error and must not begin a drain.
    if (error) return;
    // The context has to keep running during the drain, so it is stopped only from the callback.
    http_->Drain(kDrainLimit, [this] { ctx_.io->stop(); });
  });
  http_->Start([this, &outcome](Error stopped) {
    outcome = std::unexpected(std::move(stopped));
    ctx_.io->stop();
  });
  RunOnEveryCore(*ctx_.io);
  // Still the default success after a drain; only the failure callback above replaces it.
  return outcome;
}

void Server::Stop() { http_->Close(); }

}  // namespace tracker::server
