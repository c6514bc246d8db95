#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/issue/dto.h"
#include "internal/issue/model.h"

namespace tracker::repository::issue {

// The only code that reads or writes the issues table. Reads join every issue
// with its project and status; an issue whose project or status row is missing
// is left out. Failures are returned as the database client gives them after
// one diagnostic line.
class Repository {
 public:
  virtual ~Repository() = default;

  // The id of the new issue; a missing position is stored as 0.
  virtual boost::asio::awaitable<Result<uint64_t>> Create(Context ctx,
                                                          tracker::issue::CreateIssueDTO dto) = 0;
  // Every issue in ascending id.
  virtual boost::asio::awaitable<Result<std::vector<tracker::issue::Issue>>> Find(Context ctx) = 0;
  virtual boost::asio::awaitable<Result<tracker::issue::Issue>> FindOne(Context ctx,
                                                                        uint64_t id) = 0;
  // Changes the keys the body holds, in one transaction, and gives the issue as
  // stored; "issue not found" when there is none.
  virtual boost::asio::awaitable<Result<tracker::issue::Issue>> Update(
      Context ctx, uint64_t id, tracker::issue::UpdateIssueDTO dto) = 0;
  // The number of removed rows; "issue not found" when there was none.
  virtual boost::asio::awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) = 0;
  // Moves every listed issue into the status, at its index in the list, in one
  // transaction: the first failing row undoes the whole batch and is the error.
  // Gives the updated ids in list order.
  virtual boost::asio::awaitable<Result<std::vector<uint32_t>>> UpdatePositions(
      Context ctx, uint32_t status_id, std::vector<uint32_t> ids) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::issue
