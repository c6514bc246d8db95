#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/comment/model.h"
#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/repository/common.h"

namespace tracker::repository::comment {

using tracker::comment::Comment;

inline constexpr std::string_view kCommentNotFound = "comment not found";
// An edit or removal by someone else than the comment's author.
inline constexpr std::string_view kNotTheAuthor = "not the author";

// The only code that writes the comments table. Each write records its entry
// in the issue's history and publishes its `comment` event, in the transaction
// of the write itself. An actor that is set must be the author of the comment
// it edits or removes; with none (sign-in off) anyone may. Failures are the
// database client's errors, or the texts above.
class Repository {
 public:
  virtual ~Repository() = default;

  // The issue's comments, oldest first.
  virtual boost::asio::awaitable<Result<std::vector<Comment>>> Find(Context ctx,
                                                                    uint64_t issue_id) = 0;
  virtual boost::asio::awaitable<Result<Comment>> Create(Context ctx, uint64_t issue_id,
                                                         Actor author, std::string body) = 0;
  virtual boost::asio::awaitable<Result<Comment>> Update(Context ctx, uint64_t id, Actor actor,
                                                         std::string body) = 0;
  // The number of removed comments (1).
  virtual boost::asio::awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id,
                                                          Actor actor) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::comment
