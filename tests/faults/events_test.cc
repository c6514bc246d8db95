// Event streams under faults: the database restarting beneath them, and
// clients that read too slowly or vanish.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/clients.h"
#include "tests/faults/descriptors.h"
#include "tests/faults/fixture.h"
#include "tests/support/event_stream.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

using std::chrono::seconds;

class EventFaultTest : public OwnClusterTest {
 protected:
  int HttpDescriptors() { return OpenDescriptors(pid(), cluster_.pg().port).http; }

  // A project through the service, retried while the pool finds its way back
  // to a restarted database.
  bool CreateProject(std::string_view name) {
    return Eventually([&] {
      return Http("POST", "/api/projects", R"({"name":")" + std::string(name) + R"("})").status ==
             201;
    });
  }
};

TEST_F(EventFaultTest, StreamsGetAResetAfterTheDatabaseRestartsAndGoOn) {
  StartService();
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < 3; ++i) streams.push_back(std::make_unique<EventStream>());
  ASSERT_TRUE(CreateProject("before"));
  for (auto& stream : streams) {
    std::optional<StreamEvent> event = stream->NextEvent();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, "project");
  }

  cluster_.Stop();
  cluster_.Start();
  for (auto& stream : streams) {
    std::optional<StreamEvent> event = stream->NextEvent(seconds(30));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, "reset");
  }
  ASSERT_TRUE(CreateProject("after"));
  for (auto& stream : streams) {
    std::optional<StreamEvent> event = stream->NextEvent();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->type, "project");
    EXPECT_EQ(event->data, R"({"op":"created","id":2})");
  }
}

// A client that stops reading is dropped once it has fallen far behind, while a
// reading one goes on; clients that vanish are dropped at the next events. The
// descriptors of both come back.
TEST_F(EventFaultTest, SlowAndVanishedClientsAreDroppedAndTheirDescriptorsComeBack) {
  constexpr int kColumns = 4;
  constexpr int kCards = 1000;  // a batch's event is about 5 KB
  StartService();
  Sql("insert into projects (name, key) values ('p', 'P');"
      "insert into statuses (name) select 's' || n from generate_series(1, " +
      std::to_string(kColumns) + ") n;" +
      "insert into issues (name, position, project_id, status_id) "
      "select 'x', n, 1, 1 + (n - 1) / " +
      std::to_string(kCards) + " from generate_series(1, " + std::to_string(kColumns * kCards) +
      ") n");
  const int idle = HttpDescriptors();

  EventStream reading;
  EventStream slow(EventStream::Options{.receive_buffer = 4096});
  std::vector<std::unique_ptr<EventStream>> vanishing;
  for (int i = 0; i < 20; ++i) vanishing.push_back(std::make_unique<EventStream>());
  EXPECT_EQ(HttpDescriptors(), idle + 22);
  for (auto& stream : vanishing) stream->Drop();

  // Batches on every column at once, each over a kept-alive connection of its
  // own, until the slow stream is gone: then the service's HTTP sockets are the
  // listening one, the batches' and the reading stream.
  std::atomic<bool> done = false;
  std::atomic<bool> all_sent = false;
  std::atomic<int> sent = 0;
  std::atomic<int> received = 0;
  std::thread reader([&] {
    while (!all_sent || received < sent) {
      std::optional<StreamEvent> event = reading.NextEvent(seconds(5));
      if (!event) break;
      if (event->type == "positions") ++received;
    }
  });
  std::vector<std::thread> batchers;
  for (int column = 0; column < kColumns; ++column) {
    batchers.emplace_back([&, column] {
      std::string ids;
      for (int id = column * kCards + 1; id <= (column + 1) * kCards; ++id) {
        ids += (ids.empty() ? "" : ",") + std::to_string(id);
      }
      const std::string body =
          R"({"status_id":)" + std::to_string(column + 1) + R"(,"positions":[)" + ids + "]}";
      HttpConnection connection;
      while (!done) {
        connection.Send(
            "POST /api/issues/positions HTTP/1.1\r\nHost: localhost\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(connection.Read().status, 200);
        ++sent;
      }
    });
  }
  EXPECT_TRUE(Eventually([&] { return HttpDescriptors() == idle + 1 + kColumns; }, seconds(120)));
  done = true;
  for (std::thread& batcher : batchers) batcher.join();
  all_sent = true;
  reader.join();
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(Eventually([&] { return HttpDescriptors() == idle + 1; }));
}

}  // namespace
}  // namespace tracker::testing
