/*
 * Runs the statements on projects through one shared database client. Each write is a pair: the
 * SQL that changes the row and a notification of the change, both handed to a helper from common.h
 * together with the function that reads the returned row. Reads send a single statement and fill
 * Project objects by column position, so each select or returning list and its scan must change
 * together.
 */
#include "internal/repository/project/project.h"

#include <string_view>
#include <utility>

#include "internal/events/events.h"
#include "internal/repository/common.h"
#include "internal/repository/project/key.h"
#include "internal/repository/project/statements.h"

namespace tracker::repository::project {
namespace {

using boost::asio::awaitable;
using tracker::project::CreateProjectDTO;
using tracker::project::Project;
using tracker::project::UpdateProjectDTO;

// Three columns only, so FindOne scans them itself; ScanProject expects four.
constexpr std::string_view kFindOne = "select id, name, description from projects where id = $1";
constexpr std::string_view kCreate =
    "insert into projects (name, description, key) values ($1, $2, $3) returning id, name, "
    "description, key";
constexpr std::string_view kUpdate =
    "update projects set name = $1, description = $2 where id = $3 returning id, name, "
    "description, key";
constexpr std::string_view kRemove = "delete from projects where id=$1";

// The four columns of a project, key included, from a row cursor or a single row.
template <class Source>
Result<void> ScanProject(Source& source, Project& project) {
  // Matched by position: kFind and the returning lists of kCreate and kUpdate must keep the order
  // id, name, description, key.
  return source.Scan(project.ID, project.Name, project.Description, project.Key);
}

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<Project>> Create(Context ctx, CreateProjectDTO dto) override {
    // Must come before the next statement, which moves dto.Name away. With the name "tracker" and
    // an empty requested key this gives "TRA".
    std::string key = ProjectKey(dto.Name, dto.Key);
    database::Statement write{
        kCreate, database::Args{std::move(dto.Name), std::move(dto.Description), std::move(key)}};
    // Takes no arguments since the id is unknown until the insert has run. currval reads the
    // sequence value of the current database session, so this must follow the insert on the same
    // connection.
    database::Statement publish{kPublishCreated, {}};
    co_return co_await WriteAndPublish<Project>(*client_, ctx, std::move(write), std::move(publish),
                                                ScanProject<database::Row>);
  }

  awaitable<Result<std::vector<Project>>> Find(Context ctx) override {
    co_return co_await FindAll<Project>(*client_, ctx, kFind, ScanProject<database::Rows>);
  }

  awaitable<Result<Project>> FindOne(Context ctx, uint64_t id) override {
    database::Args args{id};
    database::Row row = co_await client_->QueryRow(ctx, kFindOne, std::move(args));
    Project project;
    if (auto scanned = row.Scan(project.ID, project.Name, project.Description); !scanned)
      co_return LoggedPlain("", scanned.error());
    co_return project;
  }

  awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) override {
    // Here the id is known beforehand, so the event can be built before the delete runs.
    database::Statement publish = events::Publish(events::kProject, {"deleted", id});
    co_return co_await RemoveById(*client_, ctx, kRemove, id, "project not found",
                                  std::move(publish));
  }

  awaitable<Result<Project>> Update(Context ctx, uint64_t id, UpdateProjectDTO dto) override {
    // Arguments follow the numbering in kUpdate: the id comes last, as $3.
    database::Statement write{kUpdate,
                              database::Args{std::move(dto.Name), std::move(dto.Description), id}};
    database::Statement publish = events::Publish(events::kProject, {"updated", id});
    co_return co_await WriteAndPublish<Project>(*client_, ctx, std::move(write), std::move(publish),
                                                ScanProject<database::Row>);
  }

 private:
  // The methods are coroutines that reach this through the repository, which must therefore
  // outlive every call still in progress.
  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::project
