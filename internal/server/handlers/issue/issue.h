#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/http/http.h"
#include "internal/http/router.h"
#include "internal/repository/issue/issue.h"
#include "internal/repository/label/label.h"
#include "internal/server/handlers/identity/identity.h"

namespace tracker::server::handlers::issue {

using IssueRepository = std::shared_ptr<repository::issue::Repository>;
// An issue's labels and due date, read and written beside the issue.
using MarksRepository = std::shared_ptr<repository::label::Repository>;

// Each handler calls the repository under `ctx` and answers in the envelope, 400
// for every failure, except that a failed position batch answers 500 in plain
// text with the failing row's error. The writes record `identify`'s user as
// the actor of their history entries; the reads and writes of one issue carry
// its marks.
http::Handler FindIssues(Context ctx, IssueRepository repository, MarksRepository marks);
http::Handler FindIssuesByID(Context ctx, IssueRepository repository, MarksRepository marks);
http::Handler CreateIssues(Context ctx, IssueRepository repository, identity::Identify identify);
http::Handler UpdatePositions(Context ctx, IssueRepository repository, identity::Identify identify);
http::Handler UpdateIssue(Context ctx, IssueRepository repository, MarksRepository marks,
                          identity::Identify identify);
http::Handler DeleteIssues(Context ctx, IssueRepository repository);

// GET /api/issues/ (the whole subtree), GET|PATCH|DELETE /api/issues/{id},
// POST /api/issues, POST /api/issues/positions.
void RegisterIssueRoutes(http::Router& table, Context ctx, IssueRepository repository,
                         MarksRepository marks, identity::Identify identify);

}  // namespace tracker::server::handlers::issue
