#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/status/dto.h"
#include "internal/status/model.h"

namespace tracker::repository::status {

// The only code that reads or writes the statuses table: one fixed statement per
// operation, failures returned as the database client gives them after one
// diagnostic line.
// The refusal of the removal of a column that still holds issues.
inline constexpr std::string_view kHasIssues = "status has issues";

class Repository {
 public:
  virtual ~Repository() = default;

  // The stored status with the id and position the database gave it.
  virtual boost::asio::awaitable<Result<tracker::status::Status>> Create(
      Context ctx, tracker::status::CreateStatusDTO dto) = 0;
  // Every status in ascending position.
  virtual boost::asio::awaitable<Result<std::vector<tracker::status::Status>>> Find(
      Context ctx) = 0;
  virtual boost::asio::awaitable<Result<tracker::status::Status>> FindOne(Context ctx,
                                                                          uint64_t id) = 0;
  // The number of removed rows; "status not found" when there was none,
  // kHasIssues when issues still refer to it.
  virtual boost::asio::awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) = 0;
  // The renamed status; "status not found" when there is none.
  virtual boost::asio::awaitable<Result<tracker::status::Status>> Rename(Context ctx, uint64_t id,
                                                                         std::string name) = 0;
  // Gives each status its index in `ids` as its position, in one transaction;
  // `ids` must name every status exactly once. Gives the ids in their order.
  virtual boost::asio::awaitable<Result<std::vector<uint32_t>>> Reorder(
      Context ctx, std::vector<uint32_t> ids) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::status
