/*
 * Derives a project's key from the requested text, trimmed and upper-cased, or from the first
 * three code points of the name when the request is blank.
 */
#include "internal/repository/project/key.h"

#include <unicode/uchar.h>

#include <cstddef>

#include "internal/json/utf8.h"

namespace tracker::repository::project {
namespace {

constexpr size_t kKeyLength = 3;

// Up to `limit` code points of the text, upper-cased.
std::string UpperCasePrefix(std::string_view text, size_t limit) {
  std::string out;
  for (size_t taken = 0; !text.empty() && taken < limit; ++taken) {
    // A byte that begins no valid sequence is taken alone, as U+FFFD.
    const json::Utf8Char decoded = json::DecodeUtf8(text, 0);
    // u_toupper maps one code point to one, so ß stays ß instead of growing to SS.
    json::AppendUtf8(out,
                     static_cast<char32_t>(u_toupper(static_cast<UChar32>(decoded.code_point))));
    text.remove_prefix(decoded.width);
  }
  return out;
}

}  // namespace

// A text has no more code points than bytes, so its size as the limit cuts nothing.
std::string UpperCase(std::string_view text) { return UpperCasePrefix(text, text.size()); }

std::string trimString(std::string_view name) { return UpperCasePrefix(name, kKeyLength); }

std::string ProjectKey(std::string_view name, std::string_view requested) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const size_t first = requested.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return trimString(name);
  const size_t last = requested.find_last_not_of(kBlanks);
  // For " ab " first is 1 and last is 2, so two bytes remain and give "AB"; kKeyLength does not
  // apply here.
  return UpperCase(requested.substr(first, last - first + 1));
}

}  // namespace tracker::repository::project
