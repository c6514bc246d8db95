/*
 * Builds the whole report before writing it, then leaves through _Exit, which runs no destructors
 * or atexit handlers.
 */
#include "internal/config/panic.h"

#include <boost/stacktrace.hpp>
#include <cstdlib>
#include <string>

#include "internal/log/log.h"

namespace tracker::config {

void Panic(std::string_view text) {
  std::string report = "panic: ";
  report += text;
  report += "\n\n";
  report += boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  log::WriteAll(2, report);
  std::_Exit(2);
}

}  // namespace tracker::config
