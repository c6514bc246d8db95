// Reading binary result columns into the targets that client.h offers.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "internal/database/client.h"
#include "internal/database/types.h"

namespace tracker::database {
namespace {

// 2000-01-01T00:00:00Z, the server's epoch, in seconds since the Unix epoch.
constexpr int64_t kServerEpochUnixSeconds = 946684800;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

uint64_t ReadBigEndian(const char* bytes, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

Error Unsupported(const PGresult* r, int col, std::string_view target) {
  return Error{fmt::format("cannot scan {} (OID {}) in {} format into {}",
                           TypeName(PQftype(r, col)), PQftype(r, col),
                           PQfformat(r, col) == 1 ? "binary" : "text", target)};
}

// The value of an int2, int4, int8 or oid column (an oid always fits).
Result<int64_t> ReadInteger(const PGresult* r, int row, int col, std::string_view target) {
  const Oid type = PQftype(r, col);
  const int size = type == kInt2Oid                      ? 2
                   : type == kInt4Oid || type == kOidOid ? 4
                   : type == kInt8Oid                    ? 8
                                                         : 0;
  if (size == 0 || PQfformat(r, col) != 1) return std::unexpected(Unsupported(r, col, target));
  if (PQgetlength(r, row, col) != size) {
    return Fail(fmt::format("invalid length {} for {}", PQgetlength(r, row, col), TypeName(type)));
  }
  const uint64_t bits = ReadBigEndian(PQgetvalue(r, row, col), size);
  if (type == kInt2Oid) return static_cast<int16_t>(bits);
  if (type == kInt4Oid) return static_cast<int32_t>(bits);
  return static_cast<int64_t>(bits);  // int8, or an oid, which is unsigned and fits
}

// `target` is the destination as error texts name it, a star and the type ("*uint32").
template <class Unsigned>
Result<void> ScanUnsigned(const PGresult* r, int row, int col, Unsigned& out,
                          std::string_view target) {
  const std::string_view name = target.substr(1);
  if (PQgetisnull(r, row, col)) return Fail("cannot scan NULL into " + std::string(target));
  Result<int64_t> value = ReadInteger(r, row, col, target);
  if (!value) return std::unexpected(value.error());
  if (*value < 0) return Fail(fmt::format("{} is less than minimum value for {}", *value, name));
  if (static_cast<uint64_t>(*value) > std::numeric_limits<Unsigned>::max()) {
    return Fail(fmt::format("{} is greater than maximum value for {}", *value, name));
  }
  out = static_cast<Unsigned>(*value);
  return {};
}

Result<void> ReadText(const PGresult* r, int row, int col, std::string& out,
                      std::string_view target) {
  if (!IsTextType(PQftype(r, col))) return std::unexpected(Unsupported(r, col, target));
  out.assign(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
  return {};
}

}  // namespace

Result<void> ScanColumn(const PGresult* r, int row, int col, uint32_t& out) {
  return ScanUnsigned(r, row, col, out, "*uint32");
}

Result<void> ScanColumn(const PGresult* r, int row, int col, uint64_t& out) {
  return ScanUnsigned(r, row, col, out, "*uint64");
}

Result<void> ScanColumn(const PGresult* r, int row, int col, std::string& out) {
  if (PQgetisnull(r, row, col)) return Fail("cannot scan NULL into *string");
  return ReadText(r, row, col, out, "*string");
}

Result<void> ScanColumn(const PGresult* r, int row, int col, std::optional<std::string>& out) {
  if (PQgetisnull(r, row, col)) {
    out.reset();
    return {};
  }
  // A text already there keeps its room for the next row.
  return ReadText(r, row, col, out ? *out : out.emplace(), "*string");
}

Result<void> ScanColumn(const PGresult* r, int row, int col, Timestamp& out) {
  constexpr std::string_view kTarget = "*Timestamp";
  if (PQgetisnull(r, row, col)) return Fail(fmt::format("cannot scan NULL into {}", kTarget));
  const Oid type = PQftype(r, col);
  if ((type != kTimestamptzOid && type != kTimestampOid) || PQfformat(r, col) != 1 ||
      PQgetlength(r, row, col) != 8) {
    return std::unexpected(Unsupported(r, col, kTarget));
  }
  const auto microseconds = static_cast<int64_t>(ReadBigEndian(PQgetvalue(r, row, col), 8));
  if (microseconds == INT64_MAX || microseconds == INT64_MIN) {
    return Fail(
        fmt::format("cannot scan {}infinity into {}", microseconds < 0 ? "-" : "", kTarget));
  }
  int64_t seconds = microseconds / kMicrosecondsPerSecond;
  int64_t fraction = microseconds % kMicrosecondsPerSecond;
  if (fraction < 0) {
    fraction += kMicrosecondsPerSecond;
    --seconds;
  }
  const int64_t unix_seconds = seconds + kServerEpochUnixSeconds;
  const auto nanoseconds = static_cast<uint32_t>(fraction * 1000);
  // A timestamp without zone is read as UTC; one with zone is shown in the local zone.
  out = type == kTimestamptzOid ? InLocalZone(unix_seconds, nanoseconds)
                                : Timestamp{unix_seconds, nanoseconds, 0};
  return {};
}

Error ScanError(std::size_t index, const Error& cause) {
  return Error{fmt::format("can't scan into dest[{}]: {}", index, cause.message)};
}

Result<void> CheckColumnCount(const PGresult* r, std::size_t targets) {
  const auto columns = static_cast<std::size_t>(PQnfields(r));
  if (columns >= targets) return {};
  return Fail(fmt::format("the row has {} columns for {} targets", columns, targets));
}

}  // namespace tracker::database
