/*
 * Counts HTTP requests and their durations per route and writes them, together with gauges, in the
 * Prometheus text format. Observe only adds to relaxed atomics and takes no lock, so requests
 * don't wait for a Write in progress. The registry's mutex guards the lists of routes and gauges:
 * adding to them and Write both take it. Write calls the gauges' read functions with the mutex
 * held, so a slow one holds up whoever adds a route or gauge.
 */
#include "internal/metrics/metrics.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace tracker::metrics {
namespace {

// In the order of the by_class_ slots: slot 0 is 1xx, slot 4 is 5xx.
constexpr std::string_view kClassNames[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};

// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // The character itself follows below, except for a line feed, which is replaced altogether and
    // so skips that step.
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

void WriteHeader(std::string& out, std::string_view name, std::string_view help,
                 std::string_view type) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// Sizes from /proc/self/statm, in bytes: the whole address space, or what is resident.
double MemoryBytes(bool resident) {
  // The file counts in pages, total size first and resident size second, hence the page size
  // factor. If it can't be read, both stay 0 and so does the result.
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double rss = 0;
  statm >> size >> rss;
  return (resident ? rss : size) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

void RouteStats::Observe(unsigned status, std::chrono::steady_clock::duration elapsed) {
  // 204 gives 2 and so slot 1. The clamp keeps odd values inside the array: 0 counts as 1xx, 700
  // as 5xx.
  const std::size_t status_class = std::clamp(status / 100, 1u, 5u) - 1;
  by_class_[status_class].fetch_add(1, std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Finds the first bound not less than the time, so a time equal to a bound belongs to that
  // bound's bucket, as "le" requires. Past the last bound the index is kBounds.size(), the +Inf
  // slot.
  const auto bound = std::lower_bound(kBounds.begin(), kBounds.end(), seconds);
  buckets_[static_cast<std::size_t>(bound - kBounds.begin())].fetch_add(1,
                                                                        std::memory_order_relaxed);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // A negative duration counts as 0; cast to unsigned it would add a huge number to the sum.
  sum_nanoseconds_.fetch_add(static_cast<uint64_t>(std::max<int64_t>(nanoseconds, 0)),
                             std::memory_order_relaxed);
}

Registry::Registry() {
  // Read once and captured by value, so each Write reports the same start.
  const double started =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  AddGauge("process_start_time_seconds", "Start time of the process since the epoch, in seconds.",
           [started] { return started; });
  AddGauge("process_resident_memory_bytes", "Resident memory size in bytes.",
           [] { return MemoryBytes(true); });
  AddGauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
           [] { return MemoryBytes(false); });
}

Gauge& Registry::AddGauge(std::string name, std::string help) {
  std::lock_guard lock(mutex_);
  // The read function and the caller both keep a reference to this element, so the container must
  // not move its elements as it grows.
  Gauge& gauge = owned_gauges_.emplace_back();
  gauges_.push_back(
      {std::move(name), std::move(help), [&gauge] { return static_cast<double>(gauge.Value()); }});
  return gauge;
}

void Registry::AddGauge(std::string name, std::string help, std::function<double()> read) {
  std::lock_guard lock(mutex_);
  gauges_.push_back({std::move(name), std::move(help), std::move(read)});
}

RouteStats& Registry::AddRoute(std::string_view pattern) {
  std::lock_guard lock(mutex_);
  // The lookup comes first, so a string is built only for a new pattern. Adding a pattern again
  // returns the same counters.
  auto found = routes_.find(pattern);
  if (found == routes_.end()) found = routes_.try_emplace(std::string(pattern)).first;
  return found->second;
}

std::string Registry::Write() const {
  std::lock_guard lock(mutex_);
  std::string out;
  WriteRoutes(out);
  for (const NamedGauge& gauge : gauges_) {
    WriteHeader(out, gauge.name, gauge.help, "gauge");
    fmt::format_to(std::back_inserter(out), "{} {}\n", gauge.name, gauge.read());
  }
  return out;
}

void Registry::WriteRoutes(std::string& out) const {
  constexpr std::string_view kRequests = "tracker_http_requests_total";
  constexpr std::string_view kDuration = "tracker_http_request_duration_seconds";
  WriteHeader(out, kRequests, "HTTP requests answered, by route pattern and status class.",
              "counter");
  for (const auto& [pattern, stats] : routes_) {
    for (std::size_t i = 0; i < stats.by_class_.size(); ++i) {
      const uint64_t count = stats.by_class_[i].load(std::memory_order_relaxed);
      // A status class that the route has not answered with yet gets no line.
      if (count == 0) continue;
      fmt::format_to(std::back_inserter(out), "{}{{route=\"{}\",code=\"{}\"}} {}\n", kRequests,
                     LabelValue(pattern), kClassNames[i], count);
    }
  }
  WriteHeader(out, kDuration,
              "Time from routing a request to its answer being ready, by route pattern.",
              "histogram");
  for (const auto& [pattern, stats] : routes_) {
    // Observe counts a request in one slot only, while each bucket line includes all lower ones:
    // slots of 3, 2 and 0 are written as 3, 5 and 5.
    uint64_t cumulative = 0;
    // Collected apart from `out`, because only the final total tells whether the route has any
    // requests; without them it is left out.
    std::string buckets;
    const std::string route = LabelValue(pattern);
    for (std::size_t i = 0; i < stats.buckets_.size(); ++i) {
      cumulative += stats.buckets_[i].load(std::memory_order_relaxed);
      const std::string bound = i < RouteStats::kBounds.size()
                                    ? fmt::format("{}", RouteStats::kBounds[i])
                                    : std::string("+Inf");
      fmt::format_to(std::back_inserter(buckets), "{}_bucket{{route=\"{}\",le=\"{}\"}} {}\n",
                     kDuration, route, bound, cumulative);
    }
    if (cumulative == 0) continue;
    // Loaded after the buckets, so a request observed meanwhile may show in one and not the other.
    // The _count line reuses the bucket total and therefore always equals the +Inf bucket.
    const double sum =
        static_cast<double>(stats.sum_nanoseconds_.load(std::memory_order_relaxed)) / 1e9;
    out += buckets;
    fmt::format_to(std::back_inserter(out),
                   "{}_sum{{route=\"{}\"}} {}\n{}_count{{route=\"{}\"}} {}\n", kDuration, route,
                   sum, kDuration, route, cumulative);
  }
}

}  // namespace tracker::metrics
