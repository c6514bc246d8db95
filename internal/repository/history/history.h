#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/history/model.h"

namespace tracker::repository::history {

using tracker::history::Entry;

// The page of an issue's history to read: the entries before an id, newest
// first, at most `Limit` of them.
struct Page {
  uint64_t Before = 0;
  uint32_t Limit = 0;
};

// Reads what the writes of the other repositories recorded; writes nothing.
class Repository {
 public:
  virtual ~Repository() = default;

  // "issue not found" when the issue does not exist.
  virtual boost::asio::awaitable<Result<std::vector<Entry>>> Find(Context ctx, uint64_t issue_id,
                                                                  Page page) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::history
