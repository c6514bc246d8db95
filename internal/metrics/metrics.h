#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tracker::metrics {

// A value that goes up and down, moved from any thread.
class Gauge {
 public:
  void Add(int64_t delta) { value_.fetch_add(delta, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_ = 0;
};

// The answers of one route: a count per status class and a latency histogram.
// Observe is safe from any thread and takes no lock.
class RouteStats {
 public:
  // Upper bounds of the latency buckets, in seconds; one more bucket takes the rest.
  static constexpr std::array<double, 14> kBounds = {
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

  void Observe(unsigned status, std::chrono::steady_clock::duration elapsed);

 private:
  friend class Registry;
  std::array<std::atomic<uint64_t>, 5> by_class_{};  // 1xx to 5xx
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};
  std::atomic<uint64_t> sum_nanoseconds_ = 0;
};

// The metrics of the process, written in the Prometheus text format. Metrics
// are added while the process starts and live as long as the registry; adding,
// reading and writing are safe from any thread. The registry carries the
// process's own metrics (memory, start time) from its creation.
class Registry {
 public:
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A gauge that its owner moves, e.g.
  //   metrics::Gauge& open = registry.AddGauge("tracker_event_streams_open", "Event streams
  //   open.");
  Gauge& AddGauge(std::string name, std::string help);
  // A gauge whose value is read each time the metrics are written.
  void AddGauge(std::string name, std::string help, std::function<double()> read);

  // The stats of a route pattern ("GET /api/projects"); the same for the same pattern.
  RouteStats& AddRoute(std::string_view pattern);

  // Every metric, each with its HELP and TYPE lines; the route metrics list
  // only the routes and status classes that have answered.
  std::string Write() const;

 private:
  struct NamedGauge {
    std::string name;
    std::string help;
    std::function<double()> read;
  };

  void WriteRoutes(std::string& out) const;

  mutable std::mutex mutex_;        // guards the lists, not the values
  std::deque<Gauge> owned_gauges_;  // a deque keeps their addresses
  std::deque<NamedGauge> gauges_;
  std::map<std::string, RouteStats, std::less<>> routes_;
};

}  // namespace tracker::metrics
