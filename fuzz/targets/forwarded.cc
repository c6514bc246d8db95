// The client address behind trusted proxies. The input's first line is the
// list of trusted proxies (entries split at blanks), its second the peer, and
// every further line one X-Forwarded-For header. Beyond not crashing: the
// address found is the peer, or one of the header's entries when the peer is
// a trusted proxy.
#include "internal/http/forwarded.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/targets/require.h"
#include "internal/config/networks.h"

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tracker;
  const std::vector<std::string> lines =
      Lines(std::string_view(reinterpret_cast<const char*>(data), size));
  if (lines.size() < 2) return 0;
  const Result<config::Networks> proxies = config::Networks::Parse(Words(lines[0]));
  if (!proxies) {
    FUZZ_REQUIRE(!proxies.error().message.empty());
    return 0;
  }
  boost::beast::http::fields headers;
  std::string all_entries;
  for (size_t i = 2; i < lines.size(); ++i) {
    headers.insert("X-Forwarded-For", lines[i]);
    all_entries += "," + lines[i];
  }
  const auto trusted = [&](const boost::asio::ip::address& address) {
    return proxies->Contains(address);
  };
  const std::string client = http::ClientAddress(lines[1], headers, trusted);
  if (client == lines[1]) return 0;
  // Anything else came from the header, by way of a trusted peer.
  FUZZ_REQUIRE(proxies->Contains(std::string_view(lines[1])));
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(client, error);
  FUZZ_REQUIRE(!error);
  bool named = false;
  std::string_view rest = all_entries;
  while (!rest.empty() && !named) {
    rest.remove_prefix(1);
    const std::string_view entry = rest.substr(0, rest.find(','));
    rest.remove_prefix(entry.size());
    const size_t first = entry.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    const std::string_view trimmed = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    const boost::asio::ip::address written =
        boost::asio::ip::make_address(std::string(trimmed), error);
    named = !error && written == address;
  }
  FUZZ_REQUIRE(named || client == boost::asio::ip::make_address(lines[1]).to_string());
  return 0;
}
