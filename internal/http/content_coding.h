#pragma once

#include <optional>
#include <string_view>

namespace tracker::http {

// The content codings an answer may be sent in. Among equally acceptable ones
// the first listed wins, since it gives the smaller body.
enum class Coding { kBrotli, kGzip, kIdentity };

// The Content-Encoding value of a coding; empty for identity.
std::string_view CodingName(Coding coding);

// The coding that an Accept-Encoding value asks for among the available ones
// (identity always is): the one with the highest q-value, "*" standing for
// the codings it does not name, identity acceptable unless refused. Without the
// header, and when nothing available is acceptable, identity.
Coding ChooseCoding(std::optional<std::string_view> accept_encoding, bool brotli, bool gzip);

}  // namespace tracker::http
