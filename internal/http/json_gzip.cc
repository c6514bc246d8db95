#include "internal/http/json_gzip.h"

#include <isa-l/igzip_lib.h>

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
// ISA-L's level 1 compresses JSON about five times as fast as zlib's fastest
// level, and a little smaller; its hash tables live in a buffer of the stream.
constexpr uint32_t kLevel = 1;
constexpr size_t kLevelBuffer = ISAL_DEF_LVL1_DEFAULT;
// Room for what a part gives: the stored form of the part, with each block's
// header, and what the stream holds back.
constexpr size_t kSlack = 1024;

// One gzip stream, fed a part at a time.
class GzipStream {
 public:
  GzipStream() : level_buffer_(std::make_unique<uint8_t[]>(kLevelBuffer)) {
    isal_deflate_init(&stream_);
    stream_.level = kLevel;
    stream_.level_buf = level_buffer_.get();
    stream_.level_buf_size = kLevelBuffer;
    stream_.gzip_flag = IGZIP_GZIP;
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The compressed bytes that `part` gives, with the end of the stream after
  // it when `last`; nothing once the compressor failed.
  std::optional<std::string> Compress(std::string_view part, bool last) {
    std::string out;
    if (!ok_) return std::nullopt;
    stream_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(part.data()));
    stream_.avail_in = static_cast<uint32_t>(part.size());
    stream_.end_of_stream = last ? 1 : 0;
    stream_.flush = NO_FLUSH;
    for (;;) {
      const size_t used = out.size();
      out.resize(used + stream_.avail_in + stream_.avail_in / 8 + kSlack);
      stream_.next_out = reinterpret_cast<uint8_t*>(out.data() + used);
      stream_.avail_out = static_cast<uint32_t>(out.size() - used);
      const int result = isal_deflate(&stream_);
      out.resize(out.size() - stream_.avail_out);
      if (result != COMP_OK) {
        ok_ = false;
        return std::nullopt;
      }
      const bool done = last ? stream_.internal_state.state == ZSTATE_END : stream_.avail_in == 0;
      if (done && stream_.avail_out > 0) return out;
    }
  }

 private:
  std::unique_ptr<uint8_t[]> level_buffer_;
  isal_zstream stream_{};
  bool ok_ = true;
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
