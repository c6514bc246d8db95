// What the service answered as created is kept when its database server is
// killed outright: the cluster runs with PostgreSQL's durable settings, as the
// development database does.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/clients.h"
#include "tests/faults/cluster.h"
#include "tests/faults/fixture.h"
#include "tests/support/support.h"

namespace tracker::testing {
namespace {

class DurabilityTest : public OwnClusterTest {
 protected:
  DurabilityTest() : OwnClusterTest(Durability::kDurable) {}
};

// The id in a created project's answer, {"status":"Success",...,"data":{"id":N,...}}.
int CreatedId(const HttpResponse& answer) {
  const std::string marker = R"("data":{"id":)";
  const std::size_t at = answer.body.find(marker);
  return at == std::string::npos ? 0 : std::stoi(answer.body.substr(at + marker.size()));
}

TEST_F(DurabilityTest, EveryAnsweredCreationOutlivesAKilledPostmaster) {
  constexpr int kClients = 8;
  constexpr int kCreatedBeforeTheKill = 200;
  StartService();
  std::vector<HttpResponse> answers;
  {
    Load load(kClients, [](int client, int round) {
      const std::string name = std::to_string(client) + "-" + std::to_string(round);
      return Send("POST", "/api/projects", R"({"name":")" + name + R"("})");
    });
    ASSERT_TRUE(Eventually(
        [&] { return Count("select count(*) from projects") >= kCreatedBeforeTheKill; }));
    cluster_.Kill();
    // The stream goes on until the service has met the dead server.
    ASSERT_TRUE(Eventually([] { return Http("GET", "/api/projects").status == 400; }));
    answers = load.Stop();
  }
  std::set<int> answered;
  int refused = 0;
  for (const HttpResponse& answer : answers) {
    if (answer.status == 201) {
      answered.insert(CreatedId(answer));
    } else {
      EXPECT_EQ(answer.status, 400) << answer.body;
      ++refused;
    }
  }
  ASSERT_FALSE(answered.contains(0)) << "a creation answered without its id";

  cluster_.Start();
  std::set<int> kept;
  for (const auto& row : Rows("select id from projects")) kept.insert(std::stoi(row.at(0)));
  std::vector<int> lost;
  std::ranges::set_difference(answered, kept, std::back_inserter(lost));
  EXPECT_TRUE(lost.empty()) << lost.size() << " answered creations lost, the first " << lost.at(0);
  EXPECT_GE(answered.size(), static_cast<std::size_t>(kCreatedBeforeTheKill));
  std::cout << answered.size() << " creations answered 201 before and while the server was killed ("
            << refused << " refused after), " << answered.size() - lost.size()
            << " of them found after the restart\n";
  EXPECT_EQ(Http("GET", "/api/projects").status, 200);
}

}  // namespace
}  // namespace tracker::testing
