#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/project/dto.h"
#include "internal/project/model.h"

namespace tracker::repository::project {

// The only code that reads or writes the projects table: one fixed statement per
// operation, failures returned as the database client gives them after one
// diagnostic line.
class Repository {
 public:
  virtual ~Repository() = default;

  // The stored project with its key.
  virtual boost::asio::awaitable<Result<tracker::project::Project>> Create(
      Context ctx, tracker::project::CreateProjectDTO dto) = 0;
  // Every project in ascending id.
  virtual boost::asio::awaitable<Result<std::vector<tracker::project::Project>>> Find(
      Context ctx) = 0;
  // The project without its key: the read does not select it.
  virtual boost::asio::awaitable<Result<tracker::project::Project>> FindOne(Context ctx,
                                                                            uint64_t id) = 0;
  // The number of removed rows; "project not found" when there was none.
  virtual boost::asio::awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) = 0;
  // Sets name and description; the key keeps the value it got at creation.
  virtual boost::asio::awaitable<Result<tracker::project::Project>> Update(
      Context ctx, uint64_t id, tracker::project::UpdateProjectDTO dto) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::project
