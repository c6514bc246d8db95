/*
 * Builds the configuration from a YAML file and the environment, reporting the first failing step
 * as an error value. Load reads and decodes the file, lets variables and defaults fill the text
 * fields, and only then checks the listener and the proxies, so a value from a variable is checked
 * like one from the file. MustLoad turns a failure into the end of the process.
 */
#include "internal/config/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "internal/config/decode.h"
#include "internal/config/listen.h"
#include "internal/config/networks.h"
#include "internal/config/panic.h"

namespace tracker::config {
namespace {

// The system's reason in lower case, e.g. "no such file or directory".
std::string Reason(int error_number) {
  std::string reason = std::strerror(error_number);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return reason;
}

// Starts the errors of reading, decoding and checking the file; a failed open and a bad
// AUTH_REQUIRED go without it.
constexpr std::string_view kParsingError = "config file parsing error: ";

// A file that opens but cannot be read (a directory, say) fails in the reader,
// so its error is a parsing error.
Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + Reason(errno));
  std::string content;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int read_error = errno;
      ::close(fd);
      return Fail(std::string(kParsingError) + "read " + path + ": " + Reason(read_error));
    }
    if (n == 0) break;
    // The buffer has no terminating zero, so the length is given; zero bytes in the file are kept.
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Compares a lower-case copy, so "b.YAML" passes, while a path without an extension gives "" and
// is refused.
bool HasYamlExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".yaml" || extension == ".yml";
}

// A present variable wins, even when empty; otherwise an empty field takes the default.
void Override(const Environment& environment, const std::string& variable,
              std::string_view default_value, std::string& field) {
  if (std::optional<std::string> value = environment(variable)) {
    field = std::move(*value);
  } else if (field.empty()) {
    field = default_value;
  }
}

// AUTH_REQUIRED, when present, is "true" or "false" and replaces auth.required.
Result<void> OverrideAuthRequired(const Environment& environment, bool& field) {
  std::optional<std::string> value = environment("AUTH_REQUIRED");
  if (!value) return {};
  // The match is exact: "TRUE", "1" and the empty text are errors, not false.
  if (*value != "true" && *value != "false") {
    return Fail(fmt::format("AUTH_REQUIRED must be true or false, not {:?}", *value));
  }
  field = *value == "true";
  return {};
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  // Null means the variable is absent; one set to nothing gives "", which must stay distinct for
  // Override.
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<Config> Load(const std::string& path, const Environment& environment) {
  Result<std::string> text = ReadFile(path);
  if (!text) return std::unexpected(text.error());
  // Comes after the read, so a missing file is reported as such whatever its extension.
  if (!HasYamlExtension(path)) {
    return Fail(std::string(kParsingError) + "unsupported file format of " + path);
  }
  Result<Config> config = Decode(*text);
  if (!config) return Fail(std::string(kParsingError) + config.error().message);
  Override(environment, "APP_NAME", "test", config->AppName);
  Override(environment, "PORT", "3000", config->Server.Port);
  Override(environment, "HOST", "localhost", config->Server.Host);
  Override(environment, "LISTEN", "0.0.0.0:3000", config->Server.Listen);
  Override(environment, "REUSE_PORT", "false", config->Server.ReusePort);
  // Only the error matters here: the parsed form is dropped and the record keeps the text.
  if (Result<Listening> listening = ListeningOf(config->Server); !listening) {
    return Fail(std::string(kParsingError) + listening.error().message);
  }
  if (Result<Networks> proxies = Networks::Parse(config->Server.TrustedProxies); !proxies) {
    return Fail(std::string(kParsingError) + proxies.error().message);
  }
  if (auto auth = OverrideAuthRequired(environment, config->Auth.Required); !auth) {
    return std::unexpected(auth.error());
  }
  return config;
}

Config MustLoad(const std::string& path) {
  Result<Config> config = Load(path, ProcessEnvironment);
  // Panic ends the process, so the value below is there when it is taken.
  if (!config) Panic(config.error().message);
  return *std::move(config);
}

}  // namespace tracker::config
