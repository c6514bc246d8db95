// Reading binary result columns into the targets that client.h offers.

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "internal/database/client.h"
#include "internal/database/types.h"

namespace tracker::database {
namespace {

// 2000-01-01T00:00:00Z, the server's epoch, in seconds since the Unix epoch.
constexpr int64_t kServerEpochUnixSeconds = 946684800;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

template <class Unsigned>
Unsigned ReadBigEndian(const char* bytes) {
  Unsigned value = 0;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
  return value;
}

Error Unsupported(const PGresult* r, int col, std::string_view target) {
  return Error{fmt::format("cannot scan {} (OID {}) in {} format into {}",
                           TypeName(PQftype(r, col)), PQftype(r, col),
                           PQfformat(r, col) == 1 ? "binary" : "text", target)};
}

// The size of the binary form of an int2, int4, int8 or oid column, else 0.
int IntegerSize(Oid type) {
  switch (type) {
    case kInt2Oid:
      return 2;
    case kInt4Oid:
    case kOidOid:
      return 4;
    case kInt8Oid:
      return 8;
    default:
      return 0;
  }
}

// `target` is the destination as error texts name it, a star and the type
// ("*uint32"). Every id of every row comes through here, so the good path makes
// no call it does not need.
template <class Unsigned>
Result<void> ScanUnsigned(const PGresult* r, int row, int col, Unsigned& out,
                          std::string_view target) {
  if (PQgetisnull(r, row, col)) return Fail("cannot scan NULL into " + std::string(target));
  const Oid type = PQftype(r, col);
  const int size = IntegerSize(type);
  if (size == 0 || PQfformat(r, col) != 1) return std::unexpected(Unsupported(r, col, target));
  if (const int length = PQgetlength(r, row, col); length != size) {
    return Fail(fmt::format("invalid length {} for {}", length, TypeName(type)));
  }
  const char* bytes = PQgetvalue(r, row, col);
  // int2 and int4 are signed; an oid is unsigned and fits.
  const int64_t value = type == kInt2Oid   ? static_cast<int16_t>(ReadBigEndian<uint16_t>(bytes))
                        : type == kInt4Oid ? static_cast<int32_t>(ReadBigEndian<uint32_t>(bytes))
                        : type == kOidOid  ? ReadBigEndian<uint32_t>(bytes)
                                           : static_cast<int64_t>(ReadBigEndian<uint64_t>(bytes));
  const std::string_view name = target.substr(1);
  if (value < 0) return Fail(fmt::format("{} is less than minimum value for {}", value, name));
  if (static_cast<uint64_t>(value) > std::numeric_limits<Unsigned>::max()) {
    return Fail(fmt::format("{} is greater than maximum value for {}", value, name));
  }
  out = static_cast<Unsigned>(value);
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
  const auto microseconds = static_cast<int64_t>(ReadBigEndian<uint64_t>(PQgetvalue(r, row, col)));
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

namespace {

template <class Value>
Result<void> ScanNullable(const PGresult* r, int row, int col, std::optional<Value>& out) {
  if (PQgetisnull(r, row, col)) {
    out.reset();
    return {};
  }
  return ScanColumn(r, row, col, out.emplace());
}

}  // namespace

Result<void> ScanColumn(const PGresult* r, int row, int col, std::optional<uint32_t>& out) {
  return ScanNullable(r, row, col, out);
}

Result<void> ScanColumn(const PGresult* r, int row, int col, std::optional<Timestamp>& out) {
  return ScanNullable(r, row, col, out);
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
