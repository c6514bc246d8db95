#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/http/router.h"
#include "internal/repository/comment/comment.h"
#include "internal/repository/history/history.h"
#include "internal/server/handlers/identity/identity.h"

namespace tracker::server::handlers::collaboration {

// The comments of an issue: GET /api/issues/{id}/comments (oldest first), POST
// /api/issues/{id}/comments {"body"} (201 with the comment, `identify`'s user
// its author), PATCH /api/comments/{id} {"body"} and DELETE /api/comments/{id}
// (the author alone, else 403 "not the author"). A body of blanks alone, or one
// over 64 KiB, is refused with 400, and so is every other failure.
void RegisterCommentRoutes(http::Router& table, Context ctx,
                           std::shared_ptr<repository::comment::Repository> comments,
                           identity::Identify identify);

// GET /api/issues/{id}/history?before=ID&limit=N: the entries before
// the id, newest first, 50 unless the limit (1 to 100) says otherwise; 400 for
// every failure.
void RegisterHistoryRoutes(http::Router& table, Context ctx,
                           std::shared_ptr<repository::history::Repository> history);

}  // namespace tracker::server::handlers::collaboration
