#pragma once

#include <string>

#include "internal/config/config.h"

namespace tracker::config {

// "host='…' port='…' user='…' password='…' dbname='…' sslmode=disable" from the
// database section. Each value is quoted (a backslash before ' and \), so empty
// values and values with blanks or quotes reach the database client as written.
// The result holds the password: never write it to any output.
std::string ConnectionString(const Database& database);

}  // namespace tracker::config
