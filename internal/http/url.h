#pragma once

#include <optional>
#include <string>
#include <string_view>

// Path and escaping helpers shared by the route table and the file server.
namespace tracker::http {

// True when every "/"-separated segment is non-empty and neither "." nor "..":
// "a/b" is, "", "a/", "a//b" and "./a" are not.
bool HasPlainSegments(std::string_view relative);

// True when the path starts with "/" and has no empty, "." or ".." segment
// (a single trailing "/" is allowed).
bool IsCleanPath(std::string_view path);

// The shortest equivalent rooted path: empty, "." and ".." segments resolved
// lexically, no trailing "/" except for the root itself. "a/b" is read as "/a/b".
std::string CleanPath(std::string_view path);

// The last segment, trailing slashes ignored: "/a/b/" gives "b", "/" gives "/",
// "" gives ".".
std::string_view PathBase(std::string_view path);

// The text with every "%XX" replaced by its byte; nothing when an escape is
// malformed. "+" stays "+".
std::optional<std::string> PercentDecode(std::string_view text);

// Appends the path with every byte that may not stand in a URL path written as
// "%XX" ("?", "#", "%", blanks, controls and non-ASCII bytes among them).
void AppendEscapedPath(std::string& out, std::string_view path);

// Appends a URL as it stands, except that bytes outside printable ASCII, which
// may not stand in a header, are written as "%XX".
void AppendPrintableUrl(std::string& out, std::string_view url);

// Appends the text with & < > " ' written as HTML character references.
void AppendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace tracker::http
