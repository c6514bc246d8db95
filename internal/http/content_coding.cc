/*
 * Parses an Accept-Encoding value and picks the available coding with the highest weight. Weights
 * are whole thousandths, so they compare exactly. ChooseCoding first reads the whole header into
 * one weight per coding plus one for "*", and only then compares, so the order of the elements
 * does not matter unless a coding is named twice, where the last well-formed weight counts.
 */
#include "internal/http/content_coding.h"

#include <array>
#include <boost/beast/core/string.hpp>

namespace tracker::http {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A qvalue in thousandths: "0", "0.5", "1", "1.000"; nothing when malformed.
std::optional<int> Thousandths(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  // At most one digit, the point and three decimals, so scale is still at least 1 for each digit
  // read. "0.85" gives 0 + 800 + 50 = 850.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (const char digit : text.substr(2)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value += (digit - '0') * scale;
    scale /= 10;
  }
  // After a leading 1 only zeros are allowed: "1.5" would be 1500.
  if (value > 1000) return std::nullopt;
  return value;
}

}  // namespace

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::kBrotli:
      return "br";
    case Coding::kGzip:
      return "gzip";
    case Coding::kIdentity:
      break;
  }
  return {};
}

Coding ChooseCoding(std::optional<std::string_view> accept_encoding, bool brotli, bool gzip) {
  if (!accept_encoding) return Coding::kIdentity;
  // The q-value each coding is given by name, and that of "*"; -1 when not given.
  std::array<int, 3> named = {-1, -1, -1};
  int any = -1;
  std::string_view rest = *accept_encoding;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view element = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t semicolon = element.find(';');
    const std::string_view name = Trimmed(element.substr(0, semicolon));
    if (name.empty()) continue;
    // Without a q parameter the weight is the full 1000; other parameters are skipped.
    std::optional<int> q = 1000;
    for (std::string_view params = semicolon == std::string_view::npos
                                       ? std::string_view()
                                       : element.substr(semicolon + 1);
         !params.empty();) {
      const size_t next = params.find(';');
      const std::string_view param = Trimmed(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        q = Thousandths(Trimmed(param.substr(2)));
      }
    }
    if (!q) continue;  // a malformed weight counts for nothing
    if (name == "*") {
      any = *q;
    } else if (boost::beast::iequals(name, "br")) {
      named[0] = *q;
    } else if (boost::beast::iequals(name, "gzip") || boost::beast::iequals(name, "x-gzip")) {
      named[1] = *q;
    } else if (boost::beast::iequals(name, "identity")) {
      named[2] = *q;
    }
  }
  const std::array<bool, 3> available = {brotli, gzip, true};
  Coding best = Coding::kIdentity;
  // Starting at 0 with a strict comparison, a weight of 0 is never chosen and the earlier coding
  // wins a tie. For "*;q=0.5, br;q=0.1" br has 100, gzip 500 and identity 500, so gzip is kept.
  int best_q = 0;
  for (size_t i = 0; i < available.size(); ++i) {
    if (!available[i]) continue;
    // Identity not named is acceptable unless "*" refuses it, below any coding
    // that is asked for.
    const int q = named[i] >= 0 ? named[i] : any >= 0 ? any : (i == 2 ? 1 : 0);
    if (q > best_q) {
      // The arrays follow the order of the enum, so the two must change together.
      best = static_cast<Coding>(i);
      best_q = q;
    }
  }
  return best;
}

}  // namespace tracker::http
