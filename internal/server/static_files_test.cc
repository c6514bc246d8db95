/*
 * Checks the answers of StaticFiles and StaticAssetHandler against small file lists made up here,
 * and at the end against the embedded client itself. An Asked describes a request; the free
 * function Serve splits its target, attaches its headers and returns the Response, whose status,
 * headers and body a test then compares. Paths, redirects and content types run from a table
 * through StaticFilesTest, while listings, ranges, codings and caching have tests of their own.
 * The tests build their own StaticFiles or handler and share just constant data, so they do not
 * depend on the order they run in.
 */
#include "internal/server/static_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

namespace tracker::server {
namespace {

namespace beast = boost::beast;
using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::string_view kIndex = "<!doctype html><div id=\"app\"></div>\n";
// Named so that a test can compare addresses as well as text: the stylesheet's answer must point
// at these very bytes. The range tests count on its six bytes, b at 0 to } at 5.
constexpr std::string_view kStyle = "body{}";

// The sv suffix keeps the zero bytes: a plain literal would be measured up to its first zero,
// leaving the blob and the icon empty. Directories have no entries of their own; assets and fonts
// exist just through the paths below them. The last file lies outside dist, so asking for it must
// give the index page.
const web::EmbeddedFile kFiles[] = {
    {"dist/assets/a&b<c>.txt", "x"},
    {"dist/assets/app-X1.js", "console.log(1)"},
    {"dist/assets/blob", "\x00\x01\x02 binary"sv},
    {"dist/assets/fonts/icons.woff2", "wOF2"},
    {"dist/assets/notes", "plain words\n"},
    {"dist/assets/odd:name?#1", "q"},
    {"dist/assets/style.css", kStyle},
    {"dist/favicon.ico", "\x00\x00\x01\x00icon"sv},
    {"dist/index.html", kIndex},
    {"elsewhere/secret.txt", "not in the sub-tree"},
};

struct Asked {
  std::string method = "GET";
  std::string target;
  // Serve applies these with set, so a name listed twice keeps its last value.
  std::vector<std::pair<beast::http::field, std::string>> headers;
};

// Splits at the first question mark: /index.html?x=1 gives the path /index.html and the query x=1,
// and later question marks stay in the query. The path is handed over with its escapes, so
// decoding is left to StaticFiles.
http::Response Serve(const StaticFiles& files, const Asked& asked) {
  beast::http::fields headers;
  for (const auto& [name, value] : asked.headers) headers.set(name, value);
  const std::string_view target = asked.target;
  const size_t mark = target.find('?');
  http::Request request;
  request.method = asked.method;
  request.target = target;
  // Without a question mark, mark is npos and substr takes the whole target.
  request.path = target.substr(0, mark);
  if (mark != std::string_view::npos) {
    request.query = target.substr(mark + 1);
    // Kept apart from the query's text, so a target ending in a bare question mark differs from
    // one without.
    request.has_query = true;
  }
  // Points at a local, so the request's headers can be read just during the call below.
  request.headers = &headers;
  return files.Serve(request);
}

struct Expected {
  unsigned status;
  std::string content_type;
  std::string location;  // checked for 301 answers
  std::string body;
};

struct ServeCase {
  Asked asked;
  Expected expected;
};

// Holds no state of its own; the parameter carries the whole case.
class StaticFilesTest : public ::testing::TestWithParam<ServeCase> {};

TEST_P(StaticFilesTest, Answers) {
  const StaticFiles files(kFiles);
  const ServeCase& c = GetParam();
  const http::Response answer = Serve(files, c.asked);
  // Placed before the checks, so that a failed one names the method and target of its case.
  SCOPED_TRACE(c.asked.method + " " + c.asked.target);
  EXPECT_EQ(answer.status, c.expected.status);
  // Indexing a missing field yields an empty string. An empty expected value therefore passes when
  // the header is absent, which is how MovedTo asks for no Content-Type and kIndexPage for no
  // Location.
  EXPECT_EQ(answer.headers[beast::http::field::content_type], c.expected.content_type);
  EXPECT_EQ(answer.headers[beast::http::field::location], c.expected.location);
  EXPECT_EQ(answer.Body(), c.expected.body);
}

// Shared by the fallback cases: a missing name must answer just as / does, with 200 and not 404.
const Expected kIndexPage{200, "text/html; charset=utf-8", "", std::string(kIndex)};
const Expected kNotFound{404, "text/plain; charset=utf-8", "", "404 page not found\n"};

Expected MovedTo(std::string location) { return {301, "", std::move(location), ""}; }

// The redirects are relative, so read them against the path asked for: assets/ from /assets gives
// /assets/, ./ from /index.html gives /, and ../style.css from /assets/style.css/ gives
// /assets/style.css.
INSTANTIATE_TEST_SUITE_P(
    Paths, StaticFilesTest,
    ::testing::Values(
        // The index page: the top, and every missing name without a trailing slash.
        ServeCase{{"GET", "/"}, kIndexPage}, ServeCase{{"HEAD", "/"}, kIndexPage},
        ServeCase{{"POST", "/"}, kIndexPage}, ServeCase{{"GET", "/projects"}, kIndexPage},
        ServeCase{{"GET", "/Projects"}, kIndexPage},
        ServeCase{{"GET", "/projects/ABC/issues"}, kIndexPage},
        ServeCase{{"GET", "/projects/ABC/issues?selectedIssue=3"}, kIndexPage},
        ServeCase{{"DELETE", "/api/issues"}, kIndexPage},
        ServeCase{{"GET", "/assets/missing.js"}, kIndexPage},
        ServeCase{{"GET", "/favicon.ico/inside"}, kIndexPage},
        ServeCase{{"GET", "/elsewhere/secret.txt"}, kIndexPage},
        ServeCase{{"GET", "/dist/index.html"}, kIndexPage}, ServeCase{{"GET", "/%zz"}, kIndexPage},
        // A trailing slash on a name that is not there: 404.
        ServeCase{{"GET", "/projects/"}, kNotFound},
        ServeCase{{"GET", "/api/projects/"}, kNotFound},
        ServeCase{{"GET", "/projects/ABC/"}, kNotFound},
        // Canonical forms, as relative redirects with the query kept.
        ServeCase{{"GET", "/index.html"}, MovedTo("./")},
        ServeCase{{"GET", "/index.html?x=1"}, MovedTo("./?x=1")},
        ServeCase{{"GET", "/assets"}, MovedTo("assets/")},
        ServeCase{{"GET", "/assets?v=1"}, MovedTo("assets/?v=1")},
        ServeCase{{"GET", "/assets/fonts"}, MovedTo("fonts/")},
        ServeCase{{"GET", "/favicon.ico/"}, MovedTo("../favicon.ico")},
        ServeCase{{"GET", "/assets/style.css/?a=b"}, MovedTo("../style.css?a=b")},
        // Files, typed by extension or else by their first bytes.
        ServeCase{{"GET", "/favicon.ico"},
                  {200, "image/vnd.microsoft.icon", "", "\x00\x00\x01\x00icon"s}},
        ServeCase{{"GET", "/assets/app-X1.js"},
                  {200, "text/javascript; charset=utf-8", "", "console.log(1)"}},
        ServeCase{{"GET", "/assets/style.css"}, {200, "text/css; charset=utf-8", "", "body{}"}},
        ServeCase{{"GET", "/assets/fonts/icons.woff2?v=7.4.47"}, {200, "font/woff2", "", "wOF2"}},
        ServeCase{{"GET", "/assets/notes"},
                  {200, "text/plain; charset=utf-8", "", "plain words\n"}},
        ServeCase{{"GET", "/assets/blob"},
                  {200, "application/octet-stream", "", "\x00\x01\x02 binary"s}},
        ServeCase{{"POST", "/assets/style.css"}, {200, "text/css; charset=utf-8", "", "body{}"}},
        // Escapes are decoded before the name is looked up.
        ServeCase{{"GET", "/%61ssets/style.css"}, {200, "text/css; charset=utf-8", "", "body{}"}},
        ServeCase{{"GET", "/assets%2Fstyle.css"}, {200, "text/css; charset=utf-8", "", "body{}"}},
        // Invalid names keep their path and are cleaned by the file server.
        ServeCase{{"GET", "/assets/../assets/style.css"},
                  {200, "text/css; charset=utf-8", "", "body{}"}},
        ServeCase{{"GET", "/assets/%FF"},
                  {500, "text/plain; charset=utf-8", "", "500 Internal Server Error\n"}}));

TEST(StaticFilesListing, ListsADirectorySortedWithLinksEscaped) {
  const StaticFiles files(kFiles);
  const http::Response answer = Serve(files, {"GET", "/assets/"});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.headers[beast::http::field::content_type], "text/html; charset=utf-8");
  // The link and its text are escaped differently: < becomes %3C in the href but &lt; in the text.
  // The name with a colon gets ./ in front, since a browser would otherwise read odd: as a URL
  // scheme, and its ? and # are encoded so that they do not start a query or fragment.
  // Subdirectories are sorted among the files and end in a slash.
  EXPECT_EQ(answer.Body(),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"a&amp;b%3Cc%3E.txt\">a&amp;b&lt;c&gt;.txt</a>\n"
            "<a href=\"app-X1.js\">app-X1.js</a>\n"
            "<a href=\"blob\">blob</a>\n"
            "<a href=\"fonts/\">fonts/</a>\n"
            "<a href=\"notes\">notes</a>\n"
            "<a href=\"./odd:name%3F%231\">odd:name?#1</a>\n"
            "<a href=\"style.css\">style.css</a>\n"
            "</pre>\n");
}

TEST(StaticFilesListing, DoubledSlashesStillReachTheDirectory) {
  const StaticFiles files(kFiles);
  const http::Response answer = Serve(files, {"GET", "/assets/fonts//"});
  EXPECT_EQ(answer.Body(),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"icons.woff2\">icons.woff2</a>\n"
            "</pre>\n");
}

// With no dist/index.html in the tree, / cannot be answered with the index page and falls to the
// listing of the top directory.
TEST(StaticFilesListing, ATopWithoutIndexPageIsListed) {
  const web::EmbeddedFile tree[] = {{"dist/a.txt", "a"}, {"dist/b/c.txt", "c"}};
  const StaticFiles files(tree);
  EXPECT_EQ(Serve(files, {"GET", "/"}).Body(),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"a.txt\">a.txt</a>\n"
            "<a href=\"b/\">b/</a>\n"
            "</pre>\n");
}

TEST(StaticFilesFile, IsServedFromTheEmbeddedBytesWithRangesOffered) {
  const StaticFiles files(kFiles);
  const http::Response answer = Serve(files, {"GET", "/assets/style.css"});
  EXPECT_TRUE(answer.uses_static_body);
  // Equal addresses, not just equal text, show that the body was not copied.
  EXPECT_EQ(answer.static_body.data(), kStyle.data());
  EXPECT_EQ(answer.headers[beast::http::field::accept_ranges], "bytes");
  // With neither a date nor a tag a client has nothing to revalidate with, which is also why
  // If-Range is expected to fail further down.
  EXPECT_EQ(answer.headers.count(beast::http::field::last_modified), 0u);
  EXPECT_EQ(answer.headers.count(beast::http::field::etag), 0u);
}

// Gives an Asked with just the Range header; tests that need more append to its headers
// afterwards.
Asked WithRange(std::string method, std::string target, std::string range) {
  return {std::move(method), std::move(target), {{beast::http::field::range, std::move(range)}}};
}

TEST(StaticFilesRanges, OneRangeIsAPartOfTheFile) {
  const StaticFiles files(kFiles);
  for (const char* method : {"GET", "HEAD"}) {
    // Both ends are inclusive and count from 0, so 1-3 of body{} is the three bytes ody, and the 6
    // in Content-Range is the whole file's length.
    const http::Response answer = Serve(files, WithRange(method, "/assets/style.css", "bytes=1-3"));
    EXPECT_EQ(answer.status, 206u);
    EXPECT_EQ(answer.headers[beast::http::field::content_range], "bytes 1-3/6");
    EXPECT_EQ(answer.headers[beast::http::field::content_type], "text/css; charset=utf-8");
    EXPECT_EQ(answer.headers[beast::http::field::accept_ranges], "bytes");
    EXPECT_EQ(answer.Body(), "ody");
    EXPECT_TRUE(answer.uses_static_body);
  }
}

TEST(StaticFilesRanges, TheIndexPageFallbackHonoursRanges) {
  const StaticFiles files(kFiles);
  // A range without a start counts from the end: -5 is the last five bytes.
  const http::Response answer = Serve(files, WithRange("GET", "/projects", "bytes=-5"));
  EXPECT_EQ(answer.status, 206u);
  EXPECT_EQ(answer.Body(), kIndex.substr(kIndex.size() - 5));
}

TEST(StaticFilesRanges, SeveralRangesAreAMultipartBody) {
  const StaticFiles files(kFiles);
  const http::Response answer = Serve(files, WithRange("GET", "/assets/style.css", "bytes=0-1,4-"));
  EXPECT_EQ(answer.status, 206u);
  EXPECT_EQ(answer.headers[beast::http::field::content_type],
            "multipart/byteranges; boundary=tracker-byteranges-0");
  // Each part states its own range, so the answer as a whole has none. The open range 4- is
  // written out as 4-5, the last byte of six.
  EXPECT_EQ(answer.headers.count(beast::http::field::content_range), 0u);
  EXPECT_EQ(answer.Body(),
            "--tracker-byteranges-0\r\n"
            "Content-Range: bytes 0-1/6\r\n"
            "Content-Type: text/css; charset=utf-8\r\n"
            "\r\n"
            "bo\r\n"
            "--tracker-byteranges-0\r\n"
            "Content-Range: bytes 4-5/6\r\n"
            "Content-Type: text/css; charset=utf-8\r\n"
            "\r\n"
            "{}\r\n"
            "--tracker-byteranges-0--\r\n");
}

// The text holds the candidates ending in 0 and 1, so the number must go up to 2. The two ranges
// send just the bytes t and a, which shows that the search covers the whole file and not only the
// parts sent. Two ranges are needed, as a single one has no boundary.
TEST(StaticFilesRanges, TheBoundaryNeverOccursInTheFile) {
  const web::EmbeddedFile tree[] = {
      {"dist/f.txt", "tracker-byteranges-0 and tracker-byteranges-1 inside"}};
  const StaticFiles files(tree);
  const http::Response answer = Serve(files, WithRange("GET", "/f.txt", "bytes=0-0,2-2"));
  EXPECT_EQ(answer.headers[beast::http::field::content_type],
            "multipart/byteranges; boundary=tracker-byteranges-2");
}

TEST(StaticFilesRanges, UnsatisfiableAndMalformedRangesAreRefused) {
  const StaticFiles files(kFiles);
  const http::Response beyond = Serve(files, WithRange("GET", "/assets/style.css", "bytes=6-"));
  EXPECT_EQ(beyond.status, 416u);
  EXPECT_EQ(beyond.headers[beast::http::field::content_range], "bytes */6");
  EXPECT_EQ(beyond.headers[beast::http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(beyond.Body(), "invalid range: failed to overlap\n");

  // An end before the start makes the header itself invalid, so the status is the same but no
  // length is given.
  const http::Response malformed = Serve(files, WithRange("GET", "/assets/style.css", "bytes=3-1"));
  EXPECT_EQ(malformed.status, 416u);
  EXPECT_EQ(malformed.headers.count(beast::http::field::content_range), 0u);
  EXPECT_EQ(malformed.Body(), "invalid range\n");
}

TEST(StaticFilesRanges, AreIgnoredWhereTheyDoNotApply) {
  const StaticFiles files(kFiles);
  // Only GET and HEAD read ranges.
  EXPECT_EQ(Serve(files, WithRange("POST", "/assets/style.css", "bytes=0-1")).status, 200u);
  // An If-Range can never match, since the files carry no validator.
  Asked conditional = WithRange("GET", "/assets/style.css", "bytes=0-1");
  conditional.headers.emplace_back(beast::http::field::if_range, "\"abc\"");
  const http::Response whole = Serve(files, conditional);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.Body(), kStyle);
  // A listing is never partial.
  EXPECT_EQ(Serve(files, WithRange("GET", "/assets/", "bytes=0-1")).status, 200u);
}

// Files with stored copies: the bytes stand for the compressed forms.
const web::EmbeddedFile kCompressed[] = {
    {"dist/assets/app-Ab12Cd_-.js", "console.log(1)", "GZ(app)", "BR(app)"},
    {"dist/assets/only-zz99ZZ00.css", "body{}", "GZ(css)", {}},
    {"dist/assets/font-Ab12Cd34.woff2", "wOF2", {}, {}},
    {"dist/assets/plain.js", "plain()", "GZ(plain)", "BR(plain)"},
    {"dist/index.html", kIndex, "GZ(index)", "BR(index)"},
};

TEST(StaticFilesCoding, AWholeFileGoesInTheCodingAskedFor) {
  const StaticFiles files(kCompressed);
  struct Case {
    std::string method;
    std::string target;
    std::string accept;  // "-": no Accept-Encoding
    std::string encoding;
    std::string body;
  };
  // With equal weights br wins over gzip; with q=0.2 against q=0.9 gzip wins; q=0 rules a coding
  // out. A coding without a stored copy is passed over, so the stylesheet goes out as gzip, or
  // plain when only br is accepted.
  const Case cases[] = {
      {"GET", "/assets/app-Ab12Cd_-.js", "-", "", "console.log(1)"},
      {"GET", "/assets/app-Ab12Cd_-.js", "gzip, deflate, br", "br", "BR(app)"},
      {"HEAD", "/assets/app-Ab12Cd_-.js", "gzip, deflate, br", "br", "BR(app)"},
      {"GET", "/assets/app-Ab12Cd_-.js", "gzip", "gzip", "GZ(app)"},
      {"GET", "/assets/app-Ab12Cd_-.js", "br;q=0.2, gzip;q=0.9", "gzip", "GZ(app)"},
      {"GET", "/assets/app-Ab12Cd_-.js", "br;q=0, gzip;q=0", "", "console.log(1)"},
      {"GET", "/assets/only-zz99ZZ00.css", "br, gzip", "gzip", "GZ(css)"},
      {"GET", "/assets/only-zz99ZZ00.css", "br", "", "body{}"},
      {"GET", "/assets/font-Ab12Cd34.woff2", "br, gzip", "", "wOF2"},
      {"GET", "/", "br", "br", "BR(index)"},
      {"GET", "/projects/ALP/issues", "gzip", "gzip", "GZ(index)"},
  };
  for (const Case& c : cases) {
    Asked asked{c.method, c.target, {}};
    if (c.accept != "-") asked.headers.emplace_back(beast::http::field::accept_encoding, c.accept);
    const http::Response answer = Serve(files, asked);
    SCOPED_TRACE(c.method + " " + c.target + " " + c.accept);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.headers[beast::http::field::content_encoding], c.encoding);
    EXPECT_EQ(answer.Body(), c.body);
    // Vary depends on whether the file has compressed copies, not on the one sent: a plain answer
    // needs it too, or a shared cache could give it to clients that asked for another coding. Only
    // the font has no copies here.
    const bool stored_compressed = c.target.find("woff2") == std::string::npos;
    EXPECT_EQ(answer.headers[beast::http::field::vary], stored_compressed ? "Accept-Encoding" : "");
  }
}

TEST(StaticFilesCoding, ARangeIsOfTheFileAsItIs) {
  const StaticFiles files(kCompressed);
  Asked asked = WithRange("GET", "/assets/app-Ab12Cd_-.js", "bytes=0-6");
  asked.headers.emplace_back(beast::http::field::accept_encoding, "br, gzip");
  const http::Response answer = Serve(files, asked);
  EXPECT_EQ(answer.status, 206u);
  EXPECT_EQ(answer.headers.count(beast::http::field::content_encoding), 0u);
  EXPECT_EQ(answer.headers[beast::http::field::vary], "Accept-Encoding");
  // The total of 14 is the length of console.log(1); the brotli text has 7 bytes, so a range taken
  // from it would show here.
  EXPECT_EQ(answer.headers[beast::http::field::content_range], "bytes 0-6/14");
  EXPECT_EQ(answer.Body(), "console");
}

TEST(StaticFilesCaching, HashedAssetsAreKeptAYearAndTheRestCheckedFirst) {
  const StaticFiles files(kCompressed);
  // 31536000 seconds is 365 days of 86400.
  const std::string forever = "public, max-age=31536000, immutable";
  struct Case {
    Asked asked;
    std::string cache_control;
  };
  // The hash Ab12Cd_- itself ends in a dash, so the last dash of a name does not mark where its
  // hash begins. The final two cases are a redirect and a 416 on a hashed name: neither is the
  // file's content, so neither may be kept for a year.
  const Case cases[] = {
      {{"GET", "/assets/app-Ab12Cd_-.js"}, forever},
      {{"HEAD", "/assets/only-zz99ZZ00.css"}, forever},
      {{"GET", "/assets/font-Ab12Cd34.woff2"}, forever},
      {WithRange("GET", "/assets/app-Ab12Cd_-.js", "bytes=0-1"), forever},
      {{"GET", "/assets/plain.js"}, "no-cache"},
      {{"GET", "/"}, "no-cache"},
      {{"GET", "/index.html"}, "no-cache"},
      {{"GET", "/projects/ALP/issues"}, "no-cache"},
      // A hashed name that is not there falls back to the index page.
      {{"GET", "/assets/gone-Ab12Cd34.js"}, "no-cache"},
      {{"GET", "/assets/"}, "no-cache"},
      {{"GET", "/assets/app-Ab12Cd_-.js/"}, "no-cache"},
      {WithRange("GET", "/assets/app-Ab12Cd_-.js", "bytes=99-"), "no-cache"},
  };
  for (const Case& c : cases) {
    const http::Response answer = Serve(files, c.asked);
    EXPECT_EQ(answer.headers[beast::http::field::cache_control], c.cache_control)
        << c.asked.method << " " << c.asked.target << " " << answer.status;
  }
}

TEST(StaticAssetHandler, ServesTheEmbeddedClient) {
  const auto index = std::find_if(web::DistDir().begin(), web::DistDir().end(),
                                  [](const auto& file) { return file.path == "dist/index.html"; });
  // Stops the test here if there is no index page, as index is dereferenced below.
  ASSERT_NE(index, web::DistDir().end());

  log::Logger logger;
  const http::Handler handler = StaticAssetHandler(logger);
  http::Request request;
  request.method = "GET";
  request.target = "/projects";
  request.path = "/projects";
  boost::asio::io_context io;
  // The coroutine makes progress only inside io.run(), so the future must be read after it;
  // calling get() first on this single thread would wait forever.
  auto answer = boost::asio::co_spawn(io, handler(request), boost::asio::use_future);
  io.run();
  const http::Response page = answer.get();
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.headers[beast::http::field::content_type], "text/html; charset=utf-8");
  // The request names no Accept-Encoding, so the uncompressed bytes are expected.
  EXPECT_EQ(page.Body(), index->content);

  // The build stores every text file of the client compressed as well.
  for (const web::EmbeddedFile& file : web::DistDir()) {
    const bool text =
        file.path.ends_with(".js") || file.path.ends_with(".css") || file.path.ends_with(".html");
    if (!text) continue;
    // Needed besides the size check, which an empty copy would pass.
    EXPECT_FALSE(file.gzip.empty()) << file.path;
    EXPECT_LT(file.gzip.size(), file.content.size()) << file.path;
    // These two bytes open every gzip stream.
    EXPECT_TRUE(file.gzip.starts_with("\x1f\x8b")) << file.path;
  }
}

}  // namespace
}  // namespace tracker::server
