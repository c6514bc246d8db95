/*
 * Checks the registry through the text it writes: each test builds its own registry, feeds it and
 * compares lines of what Write returns. LinesStartingWith cuts one metric out of that text, so a
 * test can state its lines exactly and in order, whatever other metrics the registry carries from
 * its creation.
 */
#include "internal/metrics/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker::metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The lines of `text` that begin with `prefix`, each with its line feed.
std::string LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::string lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start + 1);
    if (line.starts_with(prefix)) lines += line;
    // For a text that ends in a line feed, the last step lands on size() and ends the loop.
    start = end + 1;
  }
  return lines;
}

TEST(RegistryTest, CountsAnswersByRouteAndStatusClass) {
  Registry registry;
  RouteStats& list = registry.AddRoute("GET /api/projects");
  EXPECT_EQ(&registry.AddRoute("GET /api/projects"), &list) << "one series per pattern";
  registry.AddRoute("GET /api/statuses/");  // never answers: not listed
  RouteStats& quoted = registry.AddRoute("GET /a\"b\\c");
  // In seconds these are 0.0003, 0.003, 11 and 0.001. The buckets below are cumulative and include
  // their bound: 0.0003 counts from le 0.0005 on, 0.001 from le 0.001, 0.003 from le 0.005, and 11
  // lies above the last bound, so only +Inf reaches 4.
  list.Observe(200, microseconds(300));
  list.Observe(201, milliseconds(3));
  list.Observe(404, seconds(11));
  list.Observe(503, milliseconds(1));
  quoted.Observe(301, microseconds(1));

  const std::string text = registry.Write();
  // Routes come in the order of their patterns, not of their registration: the quote in the second
  // route sorts before the "p" of "/api". The label escapes the quote and the backslash, 200 and
  // 201 share the class 2xx, and a class without answers has no line.
  EXPECT_EQ(LinesStartingWith(text, "tracker_http_requests_total"),
            "tracker_http_requests_total{route=\"GET /a\\\"b\\\\c\",code=\"3xx\"} 1\n"
            "tracker_http_requests_total{route=\"GET /api/projects\",code=\"2xx\"} 2\n"
            "tracker_http_requests_total{route=\"GET /api/projects\",code=\"4xx\"} 1\n"
            "tracker_http_requests_total{route=\"GET /api/projects\",code=\"5xx\"} 1\n");
  const std::string prefix = "tracker_http_request_duration_seconds";
  EXPECT_EQ(
      LinesStartingWith(text, prefix + "_bucket{route=\"GET /api/projects\""),
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.0005\"} 1\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.001\"} 2\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.0025\"} 2\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.005\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.01\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.025\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.05\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.1\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.25\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"0.5\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"1\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"2.5\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"5\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"10\"} 3\n"
      "tracker_http_request_duration_seconds_bucket{route=\"GET /api/projects\",le=\"+Inf\"} 4\n");
  // 0.0003 + 0.003 + 11 + 0.001, the exact durations and not the bucket bounds.
  EXPECT_EQ(LinesStartingWith(text, prefix + "_sum{route=\"GET /api/projects\""),
            prefix + "_sum{route=\"GET /api/projects\"} 11.0043\n");
  EXPECT_EQ(LinesStartingWith(text, prefix + "_count"),
            prefix + "_count{route=\"GET /a\\\"b\\\\c\"} 1\n" + prefix +
                "_count{route=\"GET /api/projects\"} 4\n");
  EXPECT_NE(text.find("# TYPE tracker_http_requests_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE " + prefix + " histogram\n"), std::string::npos);
}

TEST(RegistryTest, GaugesAreMovedOrRead) {
  Registry registry;
  Gauge& open = registry.AddGauge("tracker_things_open", "Things open.");
  int read = 7;
  // The callback holds a reference, so `read` must live until the last Write. The change to 9
  // below shows that the value is taken when writing, not when adding.
  registry.AddGauge("tracker_things_read", "Things read.", [&read] { return read; });
  open.Add(3);
  open.Add(-1);
  read = 9;
  const std::string text = registry.Write();
  EXPECT_NE(text.find("# HELP tracker_things_open Things open.\n"
                      "# TYPE tracker_things_open gauge\n"
                      "tracker_things_open 2\n"),
            std::string::npos)
      << text;
  // The leading line feed ties the match to a sample line; the HELP and TYPE lines carry the name
  // further in.
  EXPECT_NE(text.find("\ntracker_things_read 9\n"), std::string::npos) << text;
}

TEST(RegistryTest, CarriesTheProcessMetrics) {
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Registry registry;
  const std::string text = registry.Write();
  for (const std::string name : {"process_start_time_seconds", "process_resident_memory_bytes",
                                 "process_virtual_memory_bytes"}) {
    // The space ends the name, so a longer name with the same beginning does not match.
    const std::string line = LinesStartingWith(text, name + " ");
    // Must stop the test here: substr would throw on an empty line.
    ASSERT_FALSE(line.empty()) << name << "\n" << text;
    const double value = std::stod(line.substr(name.size() + 1));
    EXPECT_GT(value, 0) << line;
    if (name == "process_start_time_seconds") {
      // The second of slack admits a start time slightly earlier than, or rounded below, the clock
      // read above.
      EXPECT_GE(value, before - 1) << line;
    }
  }
}

}  // namespace
}  // namespace tracker::metrics
