#pragma once

#include "tests/support/support.h"

namespace tracker::testing {

// PgBouncer in session pooling in front of a cluster of scripts/pg.sh, on a
// free port of its own (scripts/pgbouncer.sh); stopped with the object.
class PgBouncer {
 public:
  explicit PgBouncer(const TestPg& server);
  ~PgBouncer();
  PgBouncer(const PgBouncer&) = delete;
  PgBouncer& operator=(const PgBouncer&) = delete;

  // The server's settings with PgBouncer's address in their place.
  const TestPg& pg() const { return pg_; }

 private:
  TempDir dir_;
  TestPg pg_;
};

}  // namespace tracker::testing
