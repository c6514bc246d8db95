#include "internal/repository/status/status.h"

#include <string_view>
#include <utility>

#include "internal/events/events.h"
#include "internal/repository/common.h"
#include "internal/repository/status/statements.h"

namespace tracker::repository::status {
namespace {

using boost::asio::awaitable;
using tracker::status::CreateStatusDTO;
using tracker::status::Status;

constexpr std::string_view kFindOne =
    "select id, name, description, position from statuses where id = $1";
constexpr std::string_view kCreate =
    "insert into statuses (name, description) values ($1, $2) returning id, name, description, "
    "position";
constexpr std::string_view kRemove = "delete from statuses where id=$1";

// The four columns of a status from a row cursor or a single row.
template <class Source>
Result<void> ScanStatus(Source& source, Status& status) {
  return source.Scan(status.ID, status.Name, status.Description, status.Position);
}

class repository final : public Repository {
 public:
  explicit repository(std::shared_ptr<database::Client> client) : client_(std::move(client)) {}

  awaitable<Result<Status>> Create(Context ctx, CreateStatusDTO dto) override {
    database::Statement write{kCreate,
                              database::Args{std::move(dto.Name), std::move(dto.Description)}};
    database::Statement publish{kPublishCreated, {}};
    co_return co_await WriteAndPublish<Status>(*client_, ctx, std::move(write), std::move(publish),
                                               ScanStatus<database::Row>);
  }

  awaitable<Result<std::vector<Status>>> Find(Context ctx) override {
    co_return co_await FindAll<Status>(*client_, ctx, kFind, ScanStatus<database::Rows>);
  }

  awaitable<Result<Status>> FindOne(Context ctx, uint64_t id) override {
    database::Args args{id};
    database::Row row = co_await client_->QueryRow(ctx, kFindOne, std::move(args));
    Status status;
    if (auto scanned = ScanStatus(row, status); !scanned)
      co_return LoggedPlain("", scanned.error());
    co_return status;
  }

  awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) override {
    database::Statement publish = events::Publish(events::kStatus, {"deleted", id});
    co_return co_await RemoveById(*client_, ctx, kRemove, id, "status not found",
                                  std::move(publish));
  }

 private:
  std::shared_ptr<database::Client> client_;
};

}  // namespace

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client) {
  return std::make_shared<repository>(std::move(client));
}

}  // namespace tracker::repository::status
