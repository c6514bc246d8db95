#include "internal/server/static_files.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/http/content_coding.h"
#include "internal/http/plain_error.h"
#include "internal/http/url.h"
#include "internal/json/utf8.h"
#include "internal/server/ranges.h"

namespace tracker::server {
namespace {

namespace beast = boost::beast;
using http::PlainError;

constexpr std::string_view kSubTree = "dist/";
constexpr std::string_view kTop = ".";
constexpr std::string_view kIndexPage = "index.html";
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr size_t kSniffLength = 512;  // bytes looked at for a file of unknown type
constexpr std::string_view kHashedDirectory = "assets/";
constexpr size_t kHashLength = 8;  // the build's content hash, in base64url
constexpr std::string_view kCacheForever = "public, max-age=31536000, immutable";
constexpr std::string_view kCheckFirst = "no-cache";

// The pages run only the tree's own scripts and talk only to their own origin;
// no other site may frame them. The component library writes its theme and
// layout into style elements and attributes at run time, so styles may be inline.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; object-src 'none'; form-action 'self'";

void SetSecurityHeaders(http::Response& answer) {
  answer.headers.set("Content-Security-Policy", kContentSecurityPolicy);
  answer.headers.set("X-Content-Type-Options", "nosniff");
  answer.headers.set("Referrer-Policy", "same-origin");
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Compared without regard to case, dot included, so "LOGO.PNG" is an image/png. A new type needs
// only a row here; an extension that is missing is typed by its content.
constexpr ExtensionType kTypesByExtension[] = {
    {".html", kHtmlType},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".eot", "application/vnd.ms-fontobject"},
};

// Bytes that plain text never holds.
bool IsBinaryByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, and so does each
  // byte from 0x80 up, which keeps UTF-8 text from counting as binary.
  return byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1A) ||
         (byte >= 0x1C && byte <= 0x1F);
}

std::string_view Extension(std::string_view base_name) {
  // The last dot decides: "app.min.js" gives ".js". Without a dot the result is empty and matches
  // no row of the table.
  const size_t dot = base_name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base_name.substr(dot);
}

std::string ContentTypeOf(std::string_view name, std::string_view content) {
  const std::string_view extension = Extension(http::PathBase(name));
  for (const auto& [known, type] : kTypesByExtension) {
    if (boost::beast::iequals(extension, known)) return std::string(type);
  }
  const std::string_view head = content.substr(0, kSniffLength);
  return std::any_of(head.begin(), head.end(), IsBinaryByte) ? "application/octet-stream"
                                                             : "text/plain; charset=utf-8";
}

// Counts up until the candidate does not occur in the content. The loop ends because a finite file
// can hold only finitely many of the candidates.
std::string BoundaryFor(std::string_view content) {
  for (unsigned n = 0;; ++n) {
    std::string boundary = "tracker-byteranges-" + std::to_string(n);
    if (content.find(boundary) == std::string_view::npos) return boundary;
  }
}

// "assets/index-Ab12Cd_-.js": a name that changes with the content.
bool IsHashedName(std::string_view name) {
  if (!name.starts_with(kHashedDirectory)) return false;
  const std::string_view base = http::PathBase(name);
  const std::string_view stem = base.substr(0, base.find('.'));
  if (stem.size() < kHashLength + 2 || stem[stem.size() - kHashLength - 1] != '-') return false;
  const std::string_view hash = stem.substr(stem.size() - kHashLength);
  return std::all_of(hash.begin(), hash.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// The Accept-Encoding header of a request, nothing when it has none.
std::optional<std::string_view> AcceptEncoding(const http::Request& request) {
  if (request.headers == nullptr) return std::nullopt;
  const auto found = request.headers->find(beast::http::field::accept_encoding);
  if (found == request.headers->end()) return std::nullopt;
  return std::string_view(found->value());
}

// A name the tree can hold: valid UTF-8 and plain segments, or "." for the top.
bool IsValidName(std::string_view name) {
  for (size_t at = 0; at < name.size();) {
    const json::Utf8Char c = json::DecodeUtf8(name, at);
    if (!c.valid) return false;
    at += c.width;
  }
  return name == kTop || http::HasPlainSegments(name);
}

// A redirect relative to the request's own path, the query kept; no body.
http::Response LocalRedirect(const http::Request& request, std::string location) {
  if (!request.query.empty()) {
    location += '?';
    http::AppendPrintableUrl(location, request.query);
  }
  http::Response answer;
  answer.status = 301;
  answer.headers.set(beast::http::field::location, location);
  return answer;
}

std::string EscapedPath(std::string_view path) {
  std::string escaped;
  http::AppendEscapedPath(escaped, path);
  return escaped;
}

std::string ContentRange(const ByteRange& range, size_t size) {
  // The last position in the header is inclusive: start 1 and length 3 of a 6-byte file give
  // "bytes 1-3/6".
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

// The ranges that a GET or HEAD asks for. Since the files carry no validator,
// an If-Range never matches, and such a request gets the whole file.
RangeRequest RangesAsked(const http::Request& request, size_t size) {
  if (request.headers == nullptr || (request.method != "GET" && request.method != "HEAD")) {
    return {};
  }
  const auto range = request.headers->find(beast::http::field::range);
  if (range == request.headers->end() || request.headers->count(beast::http::field::if_range) > 0) {
    return {};
  }
  return ParseRanges(range->value(), size);
}

boost::asio::awaitable<http::Response> ServeStatic(std::shared_ptr<const StaticFiles> files,
                                                   const http::Request& request) {
  co_return files->Serve(request);
}

}  // namespace

StaticFiles::StaticFiles(std::span<const web::EmbeddedFile> files) {
  // The top exists even for an empty list, so "/" finds an entry and gets at least an empty
  // listing.
  entries_[std::string(kTop)].is_directory = true;
  for (const web::EmbeddedFile& file : files) {
    if (!file.path.starts_with(kSubTree)) continue;
    const std::string_view name = file.path.substr(kSubTree.size());
    Entry& entry = entries_[std::string(name)];
    entry.content = file.content;
    entry.gzip = file.gzip;
    entry.brotli = file.brotli;
    entry.content_type = ContentTypeOf(name, file.content);
    entry.immutable = IsHashedName(name);
    // The directories are implied by the names of their files.
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1)) {
      // "assets/fonts/icons.woff2" marks "assets" and then "assets/fonts".
      entries_[std::string(name.substr(0, slash))].is_directory = true;
    }
  }
  // A second pass, because a listing reads the names and directory flags of the other entries and
  // these must be complete first.
  for (auto& [name, entry] : entries_) {
    if (entry.is_directory) entry.listing = ListingOf(name);
  }
}

http::Response StaticFiles::Serve(const http::Request& request) const {
  // The path as the client meant it; one with a malformed escape is taken as sent.
  std::optional<std::string> decoded;
  if (request.path.find('%') != std::string_view::npos) decoded = http::PercentDecode(request.path);
  std::string_view path = decoded ? std::string_view(*decoded) : request.path;

  // Only a valid name that is not in the tree falls back to the index page;
  // invalid ones ("", "assets/", "a//b") are served as they are.
  std::string_view name = path;
  if (name.starts_with('/')) name.remove_prefix(1);
  if (IsValidName(name) && Find(name) == nullptr) path = "/";
  http::Response answer = ServePath(request, path);
  if (answer.headers.count(beast::http::field::cache_control) == 0) {
    answer.headers.set(beast::http::field::cache_control, kCheckFirst);
  }
  SetSecurityHeaders(answer);
  return answer;
}

const StaticFiles::Entry* StaticFiles::Find(std::string_view name) const {
  // The map's transparent std::less<> lets a string_view be looked up without building a string.
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

http::Response StaticFiles::ServePath(const http::Request& request, std::string_view path) const {
  if (path.ends_with("/index.html")) return LocalRedirect(request, "./");

  // Most paths are clean already; cleaning also drops a trailing slash.
  std::string cleaning;
  std::string_view cleaned = path;
  if (!http::IsCleanPath(path) || (path != "/" && path.ends_with('/'))) {
    cleaning = http::CleanPath(path);
    cleaned = cleaning;
  }
  const std::string_view name = cleaned == "/" ? kTop : cleaned.substr(1);
  // Cleaning leaves invalid UTF-8 as the only way to be invalid.
  if (!IsValidName(name)) return PlainError(500, "500 Internal Server Error");
  const Entry* entry = Find(name);
  if (entry == nullptr) return PlainError(404, "404 page not found");

  const bool asked_as_directory = path.ends_with('/');
  if (entry->is_directory && !asked_as_directory) {
    return LocalRedirect(request, EscapedPath(http::PathBase(path)) + "/");
  }
  if (!entry->is_directory && asked_as_directory) {
    return LocalRedirect(request, "../" + EscapedPath(http::PathBase(path)));
  }
  if (!entry->is_directory) return ServeFile(request, *entry);

  const std::string index =
      name == kTop ? std::string(kIndexPage) : std::string(name) + "/" + std::string(kIndexPage);
  if (const Entry* page = Find(index); page != nullptr && !page->is_directory) {
    return ServeFile(request, *page);
  }
  http::Response listing;
  listing.headers.set(beast::http::field::content_type, kHtmlType);
  listing.body = entry->listing;
  return listing;
}

http::Response StaticFiles::ServeFile(const http::Request& request, const Entry& file) const {
  const size_t size = file.content.size();
  const RangeRequest asked = RangesAsked(request, size);
  if (asked.kind == RangeRequest::Kind::kInvalid) return PlainError(416, "invalid range");
  if (asked.kind == RangeRequest::Kind::kUnsatisfiable) {
    http::Response refused = PlainError(416, "invalid range: failed to overlap");
    refused.headers.set(beast::http::field::content_range, "bytes */" + std::to_string(size));
    return refused;
  }

  http::Response answer;
  answer.headers.set(beast::http::field::accept_ranges, "bytes");
  if (!file.gzip.empty() || !file.brotli.empty()) {
    answer.headers.set(beast::http::field::vary, "Accept-Encoding");
  }
  if (file.immutable) answer.headers.set(beast::http::field::cache_control, kCacheForever);
  if (asked.kind == RangeRequest::Kind::kWhole) {
    answer.headers.set(beast::http::field::content_type, file.content_type);
    const http::Coding coding =
        http::ChooseCoding(AcceptEncoding(request), !file.brotli.empty(), !file.gzip.empty());
    if (coding != http::Coding::kIdentity) {
      answer.headers.set(beast::http::field::content_encoding, http::CodingName(coding));
    }
    answer.static_body = coding == http::Coding::kBrotli ? file.brotli
                         : coding == http::Coding::kGzip ? file.gzip
                                                         : file.content;
    answer.uses_static_body = true;
    return answer;
  }

  answer.status = 206;
  if (asked.ranges.size() == 1) {
    const ByteRange& range = asked.ranges.front();
    answer.headers.set(beast::http::field::content_type, file.content_type);
    answer.headers.set(beast::http::field::content_range, ContentRange(range, size));
    answer.static_body = file.content.substr(range.start, range.length);
    answer.uses_static_body = true;
    return answer;
  }

  // Several ranges: one multipart/byteranges body, each part with its own range.
  // The boundary is sought only here: a search of every file at start would
  // page in the whole embedded tree.
  const std::string boundary = BoundaryFor(file.content);
  answer.headers.set(beast::http::field::content_type,
                     "multipart/byteranges; boundary=" + boundary);
  for (const ByteRange& range : asked.ranges) {
    answer.body += answer.body.empty() ? "--" : "\r\n--";
    answer.body += boundary;
    answer.body += "\r\nContent-Range: " + ContentRange(range, size);
    answer.body += "\r\nContent-Type: " + file.content_type + "\r\n\r\n";
    answer.body += file.content.substr(range.start, range.length);
  }
  answer.body += "\r\n--" + boundary + "--\r\n";
  return answer;
}

std::string StaticFiles::ListingOf(std::string_view directory) const {
  const std::string prefix = directory == kTop ? "" : std::string(directory) + "/";
  std::string html =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& [name, entry] : entries_) {  // sorted by name
    if (name == kTop || !name.starts_with(prefix)) continue;
    const std::string_view child = std::string_view(name).substr(prefix.size());
    if (child.find('/') != std::string_view::npos) continue;  // deeper down
    const std::string shown = std::string(child) + (entry.is_directory ? "/" : "");
    // "./" keeps a name with a colon from reading as a URL scheme.
    std::string link = shown.find(':') == std::string::npos ? "" : "./";
    http::AppendEscapedPath(link, shown);
    html += "<a href=\"";
    http::AppendHtmlEscaped(html, link);
    html += "\">";
    http::AppendHtmlEscaped(html, shown);
    html += "</a>\n";
  }
  html += "</pre>\n";
  return html;
}

http::Handler StaticAssetHandler(log::Logger& /*logger*/) {
  auto files = std::make_shared<const StaticFiles>(web::DistDir());
  return [files](const http::Request& request) { return ServeStatic(files, request); };
}

}  // namespace tracker::server
