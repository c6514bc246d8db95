#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/error/error.h"

// Versioned schema changes: the files NNNN_name.sql of a directory, applied in
// version order, each in a transaction of its own, and recorded in the table
// schema_migrations with the file's checksum.
namespace tracker::migrate {

struct Migration {
  uint32_t version = 0;  // the number the file name starts with
  std::string file;      // "0001_initial.sql"
  std::string sql;
  std::string checksum;  // SHA-256 of the file's bytes, in hex
};

// The *.sql files of `dir` in version order. Fails on a name that is not
// NNNN_name.sql and on two files of one version.
Result<std::vector<Migration>> ReadDirectory(const std::string& dir);

// Applies to the database at `conninfo` every migration not yet recorded there,
// in order, and calls `applied_one` after each commit. Before applying any it refuses an
// applied migration whose checksum differs or whose file is gone. A failing
// migration is rolled back and ends the run; the ones before it stay.
// Concurrent runs on one database take turns.
Result<void> Apply(const std::string& conninfo, const std::vector<Migration>& migrations,
                   const std::function<void(const Migration&)>& applied_one);

}  // namespace tracker::migrate
