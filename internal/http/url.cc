/*
 * Checks and tidies URL paths and converts text between its raw and escaped forms. No function
 * keeps state: the checks and PathBase work on views, CleanPath and PercentDecode build a new
 * string, and the Append functions add to the caller's string after whatever it already holds.
 * Paths are handled purely as text, so an escape such as %2E does not count as a dot until
 * PercentDecode has run.
 */
#include "internal/http/url.h"

namespace tracker::http {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte is unsigned so that both halves index within the 16 digits: 0xE9 splits into 14 and 9
// and gives %E9.
void AppendEscapedByte(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Unreserved characters and the reserved ones that keep their meaning inside a path.
bool StandsInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool HasPlainSegments(std::string_view relative) {
  while (true) {
    const size_t slash = relative.find('/');
    const std::string_view segment = relative.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    relative.remove_prefix(slash + 1);
  }
}

bool IsCleanPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::string_view segments = path.substr(1);
  if (segments.empty()) return true;  // the root
  // One slash at most is dropped: "/a/" is checked as "a", but "/a//" leaves "a/", whose empty
  // last segment fails.
  if (segments.ends_with('/')) segments.remove_suffix(1);
  return HasPlainSegments(segments);
}

std::string CleanPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // Each kept segment was added with its own leading slash, so cutting at the last slash
      // removes exactly one. With nothing left to remove, ".." stays at the root: "/a/../../b"
      // gives "/b".
      const size_t parent = out.rfind('/');
      out.resize(parent == std::string::npos ? 0 : parent);
    } else if (!segment.empty() && segment != ".") {
      out += '/';
      out += segment;
    }
    start = end + 1;
  }
  if (out.empty()) out.push_back('/');
  return out;
}

std::string_view PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs three characters from the percent sign on, so "%4" at the end fails here
    // before the digits are read.
    if (text.size() - i < 3) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (StandsInPath(byte)) {
      out += c;
    } else {
      AppendEscapedByte(out, byte);
    }
  }
}

void AppendPrintableUrl(std::string& out, std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // The percent sign passes, so escapes already in the URL are not doubled, whereas
    // AppendEscapedPath turns "%20" into "%2520".
    if (byte > 0x20 && byte < 0x7F) {
      out += c;
    } else {
      AppendEscapedByte(out, byte);
    }
  }
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace tracker::http
