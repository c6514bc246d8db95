#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/faults/cluster.h"
#include "tests/support/support.h"

namespace tracker::testing {

// The service binary on a PostgreSQL cluster of the test's own; the test starts
// the service when it is ready for it. Tests that use it hold the CTest
// resource lock "port3000".
class OwnClusterTest : public ::testing::Test {
 protected:
  explicit OwnClusterTest(Durability durability = Durability::kThrowAway) : cluster_(durability) {}

  void StartService() {
    service_.emplace(cluster_.pg(), Service::Options{.dbname = std::string(OwnCluster::kDatabase)});
  }

  pid_t pid() { return service_->process().pid(); }

  void Sql(std::string_view sql) { RunSql(cluster_.pg(), OwnCluster::kDatabase, sql); }
  std::vector<std::vector<std::string>> Rows(std::string_view sql) {
    return QuerySql(cluster_.pg(), OwnCluster::kDatabase, sql);
  }
  int Count(std::string_view sql) { return std::stoi(Rows(sql).at(0).at(0)); }

  OwnCluster cluster_;
  std::optional<Service> service_;
};

}  // namespace tracker::testing
