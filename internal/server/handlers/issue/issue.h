#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/repository/issue/issue.h"
#include "internal/server/http.h"
#include "internal/server/router.h"

namespace tracker::server::handlers::issue {

using IssueRepository = std::shared_ptr<repository::issue::Repository>;

// Each handler calls the repository under `ctx` and answers in the envelope, 400
// for every failure, except that a failed position batch answers 500 in plain
// text with the failing row's error.
Handler FindIssues(Context ctx, IssueRepository repository);
Handler FindIssuesByID(Context ctx, IssueRepository repository);
Handler CreateIssues(Context ctx, IssueRepository repository);
Handler UpdatePositions(Context ctx, IssueRepository repository);
Handler UpdateIssue(Context ctx, IssueRepository repository);
Handler DeleteIssues(Context ctx, IssueRepository repository);

// GET /api/issues/ (the whole subtree), GET|PATCH|DELETE /api/issues/{id},
// POST /api/issues, POST /api/issues/positions.
void RegisterIssueRoutes(Router& table, Context ctx, IssueRepository repository);

}  // namespace tracker::server::handlers::issue
