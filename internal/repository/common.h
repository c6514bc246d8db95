#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/log/log.h"

namespace tracker::repository {

// What the repositories share: their diagnostic lines and the list and removal
// patterns.

// Writes the dated line "<stage> <error text>" and gives the error back.
inline std::unexpected<Error> LoggedDated(std::string_view stage, const Error& error) {
  log::DatedLine(std::string(stage) + " " + error.message);
  return std::unexpected(error);
}

// Writes the plain line "<prefix><error text>" and gives the error back.
inline std::unexpected<Error> LoggedPlain(std::string_view prefix, const Error& error) {
  log::PlainLine(std::string(prefix) + error.message);
  return std::unexpected(error);
}

// The list pattern: runs a statement without parameters and scans every row into
// a new record with `scan(rows, record)`. A failure drops the rows read so far
// and writes the dated line of its stage: "rows" (the statement), "scan" (a row)
// or "rows err" (an error after the last row).
template <class Record, class Scan>
boost::asio::awaitable<Result<std::vector<Record>>> FindAll(database::Client& client, Context ctx,
                                                            std::string_view sql, Scan scan) {
  Result<database::Rows> rows = co_await client.Query(ctx, sql, {});
  if (!rows) co_return LoggedDated("rows", rows.error());
  std::vector<Record> records;
  records.reserve(rows->Count());
  while (rows->Next()) {
    if (Result<void> scanned = scan(*rows, records.emplace_back()); !scanned) {
      co_return LoggedDated("scan", scanned.error());
    }
  }
  if (rows->Err()) co_return LoggedDated("rows err", *rows->Err());
  co_return records;
}

// The command pattern of a removal by id: the number of removed rows, or the
// error `not_found` (and no line) when there was none. A failed statement writes
// the dated line "exec error ...".
inline boost::asio::awaitable<Result<uint64_t>> RemoveById(database::Client& client, Context ctx,
                                                           std::string_view sql, uint64_t id,
                                                           std::string_view not_found) {
  // Arguments are built before the co_await: GCC 12 cannot carry a braced list
  // across a suspension point.
  database::Args args{id};
  Result<database::CommandTag> tag = co_await client.Exec(ctx, sql, std::move(args));
  if (!tag) co_return LoggedDated("exec error", tag.error());
  if (tag->rows_affected == 0) co_return Fail(std::string(not_found));
  co_return tag->rows_affected;
}

}  // namespace tracker::repository
