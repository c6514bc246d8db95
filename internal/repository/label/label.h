#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/context/context.h"
#include "internal/database/client.h"
#include "internal/error/error.h"
#include "internal/label/dto.h"
#include "internal/label/model.h"
#include "internal/repository/common.h"

namespace tracker::repository::label {

// What marks an issue beside its own columns.
struct Marks {
  std::vector<uint32_t> Labels;    // ascending
  std::optional<std::string> Due;  // "YYYY-MM-DD"
};

// The errors that name a refusal rather than a failure of the database.
inline constexpr std::string_view kLabelExists = "label exists";
inline constexpr std::string_view kLabelNotFound = "label not found";
inline constexpr std::string_view kProjectNotFound = "project not found";

// The only code that reads or writes the labels, an issue's marks (its labels
// and due date) and the search across projects. Failures of the database are
// returned as the client gives them after one diagnostic line.
class Repository {
 public:
  virtual ~Repository() = default;

  // The project's labels by name; "project not found" for no such project.
  virtual boost::asio::awaitable<Result<std::vector<tracker::label::Label>>> Find(
      Context ctx, uint64_t project_id) = 0;
  // "project not found", or "label exists" for a name taken in the project.
  virtual boost::asio::awaitable<Result<tracker::label::Label>> Create(
      Context ctx, uint64_t project_id, tracker::label::CreateLabelDTO dto) = 0;
  // Changes the keys sent: "label not found", "label exists".
  virtual boost::asio::awaitable<Result<tracker::label::Label>> Update(
      Context ctx, uint64_t id, tracker::label::UpdateLabelDTO dto) = 0;
  // Removes the label from its issues too; "label not found" when there is none.
  virtual boost::asio::awaitable<Result<uint64_t>> Remove(Context ctx, uint64_t id) = 0;

  // Sets the marks sent, with their history entries as `actor`'s and the issue's change
  // event, in one transaction: "issue not found", or "label not found" for a
  // label of no project or of another project. A date is valid already.
  virtual boost::asio::awaitable<Result<void>> Mark(Context ctx, uint32_t issue_id,
                                                    tracker::label::MarksDTO marks,
                                                    Actor actor) = 0;
  // The marks of those of the issues that have any.
  virtual boost::asio::awaitable<Result<std::unordered_map<uint32_t, Marks>>> MarksOf(
      Context ctx, std::vector<uint32_t> issue_ids) = 0;

  // The issues of every project whose titles best match the query.
  virtual boost::asio::awaitable<Result<std::vector<tracker::label::SearchHit>>> Search(
      Context ctx, std::string query, uint32_t limit) = 0;
};

std::shared_ptr<Repository> NewRepository(std::shared_ptr<database::Client> client);

}  // namespace tracker::repository::label
