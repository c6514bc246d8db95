#pragma once

#include <memory>

#include "internal/context/context.h"
#include "internal/http/http.h"
#include "internal/http/router.h"
#include "internal/repository/project/project.h"

namespace tracker::server::handlers::project {

using ProjectRepository = std::shared_ptr<repository::project::Repository>;

// Each handler answers in the envelope and calls the repository under `ctx`.
// Path and body failures answer 400 before the repository is called, and so
// does every repository failure; creation answers 201.
http::Handler FindProjects(Context ctx, ProjectRepository repository);
http::Handler FindProjectByID(Context ctx, ProjectRepository repository);
http::Handler CreateProject(Context ctx, ProjectRepository repository);
http::Handler UpdateProject(Context ctx, ProjectRepository repository);
http::Handler DeleteProject(Context ctx, ProjectRepository repository);

// GET /api/projects, GET|PUT|DELETE /api/projects/{id}, POST /api/projects.
void RegisterProjectRoutes(http::Router& table, Context ctx, ProjectRepository repository);

}  // namespace tracker::server::handlers::project
