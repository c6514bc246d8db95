#pragma once

#include <string>

#include "internal/config/config.h"

namespace tracker::startup {

// The loaded configuration as one line, without the database password:
// "&{test {3000 localhost} {db 5432 tracker tracker}}".
std::string Echo(const config::Config& config);

}  // namespace tracker::startup
