#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/error/error.h"

namespace tracker::json {

// One key of a request record and the member it fills. The kind of the target
// decides which JSON values are accepted and which messages a mismatch gives.
// A number that a body may set to null: absent when its key is not sent,
// holding nothing when it is sent as null.
using NullableUint32 = std::optional<std::optional<uint32_t>>;
// Text where null is a value of its own, apart from a missing key.
using NullableString = std::optional<std::optional<std::string>>;
// A list of numbers that is absent when its key is missing.
using OptionalUint32List = std::optional<std::vector<uint32_t>>;

struct Field {
  std::string_view key;  // lower snake case, as in the API
  std::variant<std::string*, std::optional<std::string>*, uint32_t*, std::optional<uint32_t>*,
               NullableUint32*, std::vector<uint32_t>*, NullableString*, OptionalUint32List*>
      target;
};

// Strict decoding of the first JSON value of `body` into the fields: the value
// must be an object or null; keys match without regard to ASCII case; an unknown
// key fails with `json: unknown field "k"`; a later duplicate wins; null leaves a
// text or number as it was and makes an optional text or number, or a list,
// absent (empty).
// `record` names the record in type-mismatch messages, e.g. "CreateProjectDTO".
// Every message form is part of the API contract.
Result<void> DecodeStrict(std::string_view body, std::string_view record,
                          std::span<const Field> fields);

}  // namespace tracker::json
