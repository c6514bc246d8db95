#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "internal/http/http.h"
#include "internal/log/log.h"
#include "web/dist_dir.h"

namespace tracker::server {

// The file server of the catch-all route over the "dist" sub-tree of an
// embedded file list, with the index-page fallback: a name that does not exist
// in the tree is served as "/", the index page. A whole file goes out in the
// coding the request's Accept-Encoding prefers among its stored copies (a
// range is always of the file as it is). A file whose name carries its hash
// (assets/name-HASH.ext) may be cached for a year; every other answer is
// checked again before each use. Its index of names, content
// types and directory listings is built once; it is read-only afterwards, and
// the answers' bodies are views of the embedded bytes.
class StaticFiles {
 public:
  explicit StaticFiles(std::span<const web::EmbeddedFile> files);

  // Answers any method; HEAD gets the same answer, the connection drops its body.
  http::Response Serve(const http::Request& request) const;

 private:
  struct Entry {
    bool is_directory = false;
    std::string_view content;  // a file's bytes
    std::string_view gzip;     // and compressed, when that is smaller
    std::string_view brotli;
    std::string content_type;  // a file's type
    bool immutable = false;    // its name carries its content's hash
    std::string listing;       // a directory's HTML listing
  };

  // Names as in the sub-tree ("index.html", "assets/app.js"); the top is ".".
  const Entry* Find(std::string_view name) const;
  http::Response ServePath(const http::Request& request, std::string_view path) const;
  http::Response ServeFile(const http::Request& request, const Entry& file) const;
  std::string ListingOf(std::string_view directory) const;

  std::map<std::string, Entry, std::less<>> entries_;
};

// The catch-all route's handler over web::DistDir(). The logger is for a file
// that fails to close, which cannot happen in an in-memory tree.
http::Handler StaticAssetHandler(log::Logger& logger);

}  // namespace tracker::server
