#include "internal/http/json_gzip.h"

#include <zlib.h>

#include <boost/beast/http/field.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/http/content_coding.h"

namespace tracker::http {
namespace {

namespace beast = boost::beast;

constexpr size_t kSmallestCompressed = 64 * 1024;
constexpr int kLevel = Z_BEST_SPEED;
constexpr int kGzipWindow = 15 + 16;  // the largest window, with the gzip wrapper
constexpr int kMemoryLevel = 8;       // zlib's default

// One gzip stream, fed a part at a time.
class GzipStream {
 public:
  GzipStream() {
    ok_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, kGzipWindow, kMemoryLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipStream() {
    if (ok_) deflateEnd(&stream_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The compressed bytes that `part` gives, with the end of the stream after
  // it when `last`; nothing once zlib failed.
  std::optional<std::string> Compress(std::string_view part, bool last) {
    std::string out;
    if (!ok_) return std::nullopt;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    stream_.avail_in = static_cast<uInt>(part.size());
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      const size_t used = out.size();
      out.resize(used + deflateBound(&stream_, stream_.avail_in) + 64);
      stream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      stream_.avail_out = static_cast<uInt>(out.size() - used);
      const int result = deflate(&stream_, flush);
      out.resize(out.size() - stream_.avail_out);
      if (result == Z_STREAM_ERROR) {
        ok_ = false;
        return std::nullopt;
      }
      const bool done = last ? result == Z_STREAM_END : stream_.avail_in == 0;
      if (done && stream_.avail_out > 0) return out;
    }
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Compresses what a streamed answer's producer writes before it goes out.
class GzipWriter final : public BodyWriter {
 public:
  GzipWriter(GzipStream& stream, BodyWriter& out) : stream_(stream), out_(out) {}

  boost::asio::awaitable<bool> Write(std::string_view bytes) override {
    std::optional<std::string> compressed = stream_.Compress(bytes, false);
    if (!compressed) co_return false;
    const bool sent = co_await out_.Write(*compressed);
    co_return sent;
  }

  boost::asio::awaitable<bool> Finish() {
    std::optional<std::string> end = stream_.Compress({}, true);
    if (!end) co_return false;
    const bool sent = co_await out_.Write(*end);
    co_return sent;
  }

 private:
  GzipStream& stream_;
  BodyWriter& out_;
};

boost::asio::awaitable<bool> CompressRest(std::shared_ptr<GzipStream> stream, BodyProducer rest,
                                          BodyWriter& out) {
  GzipWriter writer(*stream, out);
  const bool produced = co_await rest(writer);
  if (!produced) co_return false;
  const bool finished = co_await writer.Finish();
  co_return finished;
}

bool AcceptsGzip(const Request& request) {
  if (request.headers == nullptr) return false;
  const auto found = request.headers->find(beast::http::field::accept_encoding);
  if (found == request.headers->end()) return false;
  return ChooseCoding(std::string_view(found->value()), false, true) == Coding::kGzip;
}

// The answer, compressed when it is large JSON and the request takes gzip.
Response Gzipped(const Request& request, Response answer) {
  const bool large = answer.producer || answer.Body().size() > kSmallestCompressed;
  if (!large || !std::string_view(answer.headers[beast::http::field::content_type])
                     .starts_with("application/json")) {
    return answer;
  }
  if (answer.headers.count(beast::http::field::content_encoding) > 0 || !AcceptsGzip(request)) {
    return answer;
  }
  auto stream = std::make_shared<GzipStream>();
  std::optional<std::string> start = stream->Compress(answer.Body(), !answer.producer);
  if (!start) return answer;
  answer.body = std::move(*start);
  answer.uses_static_body = false;
  if (answer.producer) {
    answer.producer = [stream, rest = std::move(answer.producer)](BodyWriter& out) {
      return CompressRest(stream, rest, out);
    };
  }
  answer.headers.set(beast::http::field::content_encoding, "gzip");
  answer.headers.set(beast::http::field::vary, "Accept-Encoding");
  return answer;
}

// The listener keeps `inner` for as long as its connections run.
boost::asio::awaitable<Response> ServeGzipped(const Service& inner, Request& request) {
  Response answer = co_await inner(request);
  co_return Gzipped(request, std::move(answer));
}

}  // namespace

Service GzipLargeJson(Service inner) {
  return [inner = std::move(inner)](Request& request) { return ServeGzipped(inner, request); };
}

}  // namespace tracker::http
