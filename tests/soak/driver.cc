// The soak's load driver: CONNECTIONS keep-alive clients on 127.0.0.1:PORT
// (default 3000) for SECONDS, each in a loop of reads, issue creations,
// position batches over its own issues, deletions and static files, checking
// every answer. Prints the tally with the time to each answer (p50, p99 and max
// per kind of request) and exits with 1 when any answer was not the expected one.
//   soak_driver CONNECTIONS SECONDS [PORT]
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Errors come back as the first element of a tuple, not as exceptions, so a lost connection is
// tallied and the client goes on.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr size_t kIssuesPerClient = 6;

// kKinds is the count, used as the size of the arrays; kKindNames must keep the same order.
enum Kind { kSmallRead, kList, kStatic, kCreate, kBatch, kDelete, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {
    "small reads", "whole lists", "static files", "creations", "batches", "deletions"};

// The times of the expected answers of one kind, in microseconds.
using Latencies = std::vector<uint32_t>;

// Shared by the clients on all threads. Failures lock it as they happen, times once per client at
// its end; main reads it unlocked, after the threads are joined.
struct Tally {
  std::array<Latencies, kKinds> answers;
  uint64_t unexpected = 0;
  std::vector<std::string> samples;  // the first few unexpected answers
  std::mutex mutex;

  void Unexpected(std::string what) {
    std::lock_guard lock(mutex);
    ++unexpected;
    if (samples.size() < 10) samples.push_back(std::move(what));
  }

  void Add(const std::array<Latencies, kKinds>& client) {
    std::lock_guard lock(mutex);
    for (int kind = 0; kind < kKinds; ++kind) {
      answers[kind].insert(answers[kind].end(), client[kind].begin(), client[kind].end());
    }
  }
};

// The value below which `share` of the sorted times fall, in milliseconds.
double Percentile(const Latencies& sorted, double share) {
  if (sorted.empty()) return 0;
  // With 5 times and a share of 0.5 this is index 2, the middle one; the minimum keeps a share of
  // 1 within the vector.
  const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(share * sorted.size()));
  return sorted[at] / 1000.0;
}

struct Fixture {
  tcp::endpoint service;
  uint32_t project_id = 0;
  uint32_t status_id = 0;
  std::vector<std::string> files;  // static targets
};

// The service's whole answer, final newline included, since Expect compares bodies byte for byte:
// Success("1") ends in "data":1} and a newline.
std::string Success(std::string_view data) {
  return fmt::format("{{\"status\":\"Success\",\"message\":null,\"data\":{}}}\n", data);
}

// The number after `key` in a JSON text, e.g. "\"id\":" in an issue.
std::optional<uint32_t> NumberAfter(const std::string& text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  // strtoul stops at the first character that is no digit, so 17,"name" gives 17; without a digit
  // it gives 0, which main takes as a failed set-up.
  return static_cast<uint32_t>(std::strtoul(text.c_str() + at + key.size(), nullptr, 10));
}

// One keep-alive connection driven by one coroutine, which sends a request only after the answer
// before it. Its context runs on a single thread, so the members need no lock; the tally is the
// only thing it writes that others share.
class Client {
 public:
  Client(asio::any_io_executor executor, const Fixture& fixture, Tally& tally, unsigned seed)
      : stream_(executor), fixture_(fixture), tally_(tally), random_(seed) {}

  // Connects when there is no open connection, then does one step. The clock is looked at only
  // between steps, so a request under way at the end still gets its answer or its timeout.
  asio::awaitable<void> Run(Clock::time_point end) {
    while (Clock::now() < end) {
      if (!open_) {
        stream_.expires_after(std::chrono::seconds(30));
        auto [error] = co_await stream_.async_connect(fixture_.service, kNoThrow);
        if (error) {
          tally_.Unexpected("connect: " + error.message());
          // Without the pause a service that refuses connections would be retried in a tight loop,
          // each try tallied.
          asio::steady_timer pause(stream_.get_executor(), std::chrono::milliseconds(100));
          co_await pause.async_wait(kNoThrow);
          continue;
        }
        open_ = true;
        opened_ = Clock::now();
        served_ = 0;
      }
      co_await Step();
    }
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    tally_.Add(latencies_);
  }

 private:
  // One operation, chosen at random among what this client can do now.
  asio::awaitable<void> Step() {
    // Of 100 rolls 30 read, 20 fetch files, 20 create, 15 send batches and 15 delete, as long as
    // the client's issues allow it. A roll that cannot be served falls to the next branch that
    // can: 60 with six issues becomes a batch, 90 with none the plain read at the end.
    const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
    if (roll < 30) {
      const std::array<std::string, 4> reads = {
          "/api/projects", "/api/statuses/", "/api/issues/",
          issues_.empty() ? fmt::format("/api/projects/{}", fixture_.project_id)
                          : fmt::format("/api/issues/{}", issues_.front())};
      // The rolls 0 to 29 modulo 4 spread over the four targets; 2, 6, 10 and so on ask for the
      // whole list of issues.
      const size_t read = static_cast<size_t>(roll) % reads.size();
      co_await Expect(read == 2 ? kList : kSmallRead, http::verb::get, reads[read], "", 200,
                      std::nullopt);
    } else if (roll < 50) {
      const std::string& file = fixture_.files[static_cast<size_t>(roll) % fixture_.files.size()];
      co_await Expect(kStatic, http::verb::get, file, "", 200, std::nullopt);
    } else if (roll < 70 && issues_.size() < kIssuesPerClient) {
      const std::string body = fmt::format(R"({{"name":"Soak {}","status_id":{},"project_id":{}}})",
                                           roll, fixture_.status_id, fixture_.project_id);
      const std::optional<std::string> answer =
          co_await Expect(kCreate, http::verb::post, "/api/issues", body, 200, std::nullopt);
      if (answer) {
        if (const std::optional<uint32_t> id = NumberAfter(*answer, R"("data":{"id":)")) {
          issues_.push_back(*id);
        }
      }
    } else if (roll < 85 && !issues_.empty()) {
      // A shuffled copy; issues_ keeps the order of creation. The answer must repeat the ids as
      // sent: for 9,7 it is Success("[9,7]").
      std::vector<uint32_t> order(issues_.begin(), issues_.end());
      std::shuffle(order.begin(), order.end(), random_);
      const std::string ids = fmt::format("{}", fmt::join(order, ","));
      co_await Expect(
          kBatch, http::verb::post, "/api/issues/positions",
          fmt::format(R"({{"status_id":{},"positions":[{}]}})", fixture_.status_id, ids), 200,
          Success("[" + ids + "]"));
    } else if (!issues_.empty()) {
      // Taken off before the request, so that no later batch names the issue even if the deletion
      // fails.
      const uint32_t id = issues_.front();
      issues_.pop_front();
      co_await Expect(kDelete, http::verb::delete_, fmt::format("/api/issues/{}", id), "", 200,
                      Success("1"));
    } else {
      co_await Expect(kSmallRead, http::verb::get, "/api/projects", "", 200, std::nullopt);
    }
  }

  // Sends one request; the body of an answer with the status (and the body,
  // when given), else nothing, the answer tallied as unexpected.
  asio::awaitable<std::optional<std::string>> Expect(Kind kind, http::verb method,
                                                     const std::string& target, std::string body,
                                                     unsigned status,
                                                     std::optional<std::string> expected) {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "localhost");
    // Now and then a client closes and connects anew.
    const bool last = std::uniform_int_distribution<int>(0, 19)(random_) == 0;
    request.keep_alive(!last);
    // Only a request with a body gets a length and a type; reads and deletions go out with
    // neither.
    if (!body.empty()) {
      request.set(http::field::content_type, "application/json");
      request.body() = std::move(body);
      request.prepare_payload();
    }
    // One limit for sending and receiving together, as it is not set again before the read.
    stream_.expires_after(std::chrono::seconds(30));
    const Clock::time_point sent = Clock::now();
    auto [write_error, written] = co_await http::async_write(stream_, request, kNoThrow);
    http::response_parser<http::string_body> parser;
    // Raised above Beast's default for answers, which long lists could exceed; a body beyond 16
    // MiB ends the read with an error.
    parser.body_limit(16 * 1024 * 1024);
    beast::error_code read_error;
    if (!write_error) {
      auto [error, read] = co_await http::async_read(stream_, buffer_, parser, kNoThrow);
      read_error = error;
    }
    const Clock::time_point done = Clock::now();
    ++served_;
    if (write_error || read_error) {
      // When it failed, and where in the connection's life: a server timeout
      // shows as a round number of seconds after sending.
      tally_.Unexpected(fmt::format(
          "{} {}: {} after {:.3f} s (request {} of a connection open for {:.3f} s; the answer "
          "before took {:.3f} s to arrive, {:.3f} s passed since)",
          http::to_string(method), target, (write_error ? write_error : read_error).message(),
          Seconds(done - sent), served_, Seconds(done - opened_), Seconds(previous_took_),
          Seconds(sent - previous_done_)));
      Reconnect();
      co_return std::nullopt;
    }
    // Set only after the failure message, which needs the values of the answer before. Reconnect
    // leaves them alone, so a failure in request 1 of a later connection shows the last answer of
    // an earlier one.
    previous_took_ = done - sent;
    previous_done_ = done;
    http::response<http::string_body>& answer = parser.get();
    if (last || !answer.keep_alive()) Reconnect();
    if (answer.result_int() != status || (expected && answer.body() != *expected)) {
      tally_.Unexpected(fmt::format("{} {}: {} {}", http::to_string(method), target,
                                    answer.result_int(), answer.body().substr(0, 200)));
      co_return std::nullopt;
    }
    // Only expected answers are timed. 32 bits hold about 4295 s of microseconds, far more than
    // the 30 s limit lets through.
    latencies_[kind].push_back(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(done - sent).count()));
    co_return std::move(answer.body());
  }

  static double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
  }

  // Only closes; the cleared open_ makes Run connect before its next step. The buffer is emptied
  // because bytes left from the old connection would be read as the start of the next answer.
  void Reconnect() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    buffer_.clear();
    open_ = false;
  }

  beast::tcp_stream stream_;
  // Kept between requests, since a read may take in more bytes than one answer.
  beast::flat_buffer buffer_;
  bool open_ = false;
  Clock::time_point opened_;
  uint64_t served_ = 0;  // requests sent on this connection
  Clock::duration previous_took_{};
  Clock::time_point previous_done_;
  std::array<Latencies, kKinds> latencies_;
  const Fixture& fixture_;
  Tally& tally_;
  std::mt19937 random_;
  std::deque<uint32_t> issues_;  // created by this client and not yet deleted
};

// One request on a fresh blocking connection, for the set-up.
std::string Fetch(const tcp::endpoint& service, http::verb method, const std::string& target,
                  std::string body = "") {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(service);
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, "localhost");
  request.body() = std::move(body);
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> answer;
  http::read(stream, buffer, answer);
  return answer.body();
}

// A project and a status for the soak's issues, and the files of the client.
Fixture SetUp(const tcp::endpoint& service) {
  Fixture fixture;
  fixture.service = service;
  // 0 stands for a project or status that was not created, whether the answer has no id or no
  // number behind it.
  fixture.project_id =
      NumberAfter(Fetch(service, http::verb::post, "/api/projects", R"({"name":"Soak"})"),
                  R"("id":)")
          .value_or(0);
  fixture.status_id =
      NumberAfter(Fetch(service, http::verb::post, "/api/statuses", R"({"name":"Soaking"})"),
                  R"("id":)")
          .value_or(0);
  fixture.files = {"/", "/projects", "/favicon.ico"};
  const std::string listing = Fetch(service, http::verb::get, "/assets/");
  // Takes the text between href=" (6 characters) and the next quote: href="app.js" adds
  // /assets/app.js.
  for (size_t at = listing.find("href=\""); at != std::string::npos;
       at = listing.find("href=\"", at + 1)) {
    const size_t start = at + 6;
    fixture.files.push_back("/assets/" + listing.substr(start, listing.find('"', start) - start));
  }
  return fixture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: soak_driver CONNECTIONS SECONDS [PORT]\n", stderr);
    return 2;
  }
  const int connections = std::atoi(argv[1]);
  const int seconds = std::atoi(argv[2]);
  const auto port = static_cast<uint16_t>(argc == 4 ? std::atoi(argv[3]) : 3000);
  const Fixture fixture = SetUp(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  if (fixture.project_id == 0 || fixture.status_id == 0) {
    std::fputs("soak_driver: the service did not create the soak's project and status\n", stderr);
    return 1;
  }

  Tally tally;
  // One single-threaded context per thread, the clients spread over them: a
  // context shared by all threads spent most of the driver's time in its locks,
  // so that the driver, not the service, set the pace.
  const unsigned thread_count = std::max(2u, std::thread::hardware_concurrency() / 2);
  // Declared before the clients, whose streams refer to them, so that the clients are destroyed
  // first.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < thread_count; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  std::vector<std::unique_ptr<Client>> clients;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  for (int i = 0; i < connections; ++i) {
    // In turn: with 4 threads clients 0, 4 and 8 share the first context.
    const asio::any_io_executor executor = contexts[i % thread_count]->get_executor();
    clients.push_back(std::make_unique<Client>(executor, fixture, tally, static_cast<unsigned>(i)));
    // Only queues the coroutine, since no context runs yet. The vector keeps the object alive
    // until the threads are joined, as the coroutine works on its members.
    asio::co_spawn(executor, clients.back()->Run(end), asio::detached);
  }
  std::vector<std::jthread> threads;
  // run returns when the context's last client has finished, at once when it got none. The capture
  // binds the context itself, not the loop's variable.
  for (const auto& context : contexts) threads.emplace_back([&io = *context] { io.run(); });
  threads.clear();  // joins

  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // The vectors hold only expected answers, so the rest is added; a failed connect counts as a
  // request here.
  uint64_t total = tally.unexpected;
  for (Latencies& times : tally.answers) {
    total += times.size();
    std::sort(times.begin(), times.end());
  }
  fmt::print("soak: {} connections for {:.0f} s: {} requests ({:.0f}/s), {} unexpected\n",
             connections, elapsed, total, static_cast<double>(total) / elapsed, tally.unexpected);
  fmt::print("soak: expected answers in ms:\n");
  for (int kind = 0; kind < kKinds; ++kind) {
    const Latencies& times = tally.answers[kind];
    fmt::print("soak:   {:<13} {:>8}  p50 {:>8.2f}  p99 {:>8.2f}  max {:>8.2f}\n", kKindNames[kind],
               times.size(), Percentile(times, 0.5), Percentile(times, 0.99),
               times.empty() ? 0.0 : times.back() / 1000.0);
  }
  for (const std::string& sample : tally.samples) fmt::print("soak: unexpected: {}\n", sample);
  return tally.unexpected == 0 ? 0 : 1;
}
