// The strict body decoder against every request record. Beyond not crashing:
// decoded texts are valid UTF-8, bytes after the first value change nothing,
// and a record written back with the HTML-safe writer decodes to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "fuzz/targets/require.h"
#include "internal/auth/dto.h"
#include "internal/issue/dto.h"
#include "internal/json/reader.h"
#include "internal/json/utf8.h"
#include "internal/json/writer.h"
#include "internal/label/dto.h"
#include "internal/project/dto.h"
#include "internal/status/dto.h"
#include "internal/user/dto.h"

namespace tracker::json {
namespace {

// Steps forward by the width of each decoded character and stops at the first invalid one; an
// empty text is valid.
bool IsValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (!c.valid) return false;
    at += c.width;
  }
  return true;
}

// Fields whose target holds no text match none of the three branches and are passed over.
template <class Fields>
void RequireValidTexts(const Fields& fields) {
  for (const Field& field : fields) {
    if (const auto* text = std::get_if<std::string*>(&field.target)) {
      FUZZ_REQUIRE(IsValidUtf8(**text));
    }
    if (const auto* text = std::get_if<std::optional<std::string>*>(&field.target)) {
      FUZZ_REQUIRE(!**text || IsValidUtf8(***text));
    }
    // The four stars go through the pointer from get_if, the field's target, the outer optional
    // (was the key sent) and the inner one (was it null). Both tests must come first, because
    // dereferencing an empty optional is undefined.
    if (const auto* text = std::get_if<NullableString*>(&field.target)) {
      FUZZ_REQUIRE(!**text || !***text || IsValidUtf8(****text));
    }
  }
}

// The same kind of target at every index, holding the same value.
template <class Fields>
bool SameValues(const Fields& a, const Fields& b) {
  // Only a's length bounds the loop, so b needs at least as many fields; callers pass two lists
  // from the same record type.
  for (size_t i = 0; i < a.size(); ++i) {
    const bool same = std::visit(
        [&](auto* left) {
          using Target = decltype(left);
          // The pointers are followed, so values are compared and not addresses. std::get throws
          // if b's target has another type at this index.
          return *left == *std::get<Target>(b[i].target);
        },
        a[i].target);
    if (!same) return false;
  }
  return true;
}

void WriteValue(Writer& writer, const std::string* text) { writer.String(*text); }
void WriteValue(Writer& writer, const std::optional<std::string>* text) { ToJson(writer, *text); }
void WriteValue(Writer& writer, const uint32_t* number) { writer.Uint(*number); }
void WriteValue(Writer& writer, const std::optional<uint32_t>* number) { ToJson(writer, *number); }
void WriteValue(Writer& writer, const std::vector<uint32_t>* list) { ToJson(writer, *list); }
// The outer optional is dereferenced unchecked, so Sent must have returned true for the field; the
// inner one may still be empty, for a null that was sent.
void WriteValue(Writer& writer, const NullableUint32* number) { ToJson(writer, **number); }
void WriteValue(Writer& writer, const NullableString* text) { ToJson(writer, **text); }
void WriteValue(Writer& writer, const OptionalUint32List* list) { ToJson(writer, **list); }

// Whether a field is written back: a nullable or optional value that was not
// sent is not.
bool Sent(const Field& field) {
  return std::visit(
      [](const auto* target) {
        using Target = std::remove_cvref_t<decltype(*target)>;
        if constexpr (std::is_same_v<Target, NullableUint32> ||
                      std::is_same_v<Target, NullableString> ||
                      std::is_same_v<Target, OptionalUint32List>) {
          // Looks at the outer level alone: a nullable key sent as null has a value here, which is
          // itself an empty optional.
          return target->has_value();
        } else {
          // A plain optional is written even when empty, so its empty form has to decode to empty
          // again for the round trip to hold.
          return true;
        }
      },
      field.target);
}

template <class Fields>
std::string Written(const Fields& fields) {
  std::string out;
  Writer writer(out);
  writer.BeginObject();
  for (const Field& field : fields) {
    if (!Sent(field)) continue;
    writer.Key(field.key);
    std::visit([&](const auto* target) { WriteValue(writer, target); }, field.target);
  }
  writer.EndObject();
  FUZZ_REQUIRE(writer.ok());
  return out;
}

template <class Record>
void Check(std::string_view body) {
  Record decoded;
  // The fields point into the record, which must outlive them. Each decode below gets a fresh
  // record, so a value left from an earlier one cannot hide a missing one.
  const auto fields = decoded.Fields();
  const Result<void> result = DecodeStrict(body, Record::kRecord, fields);
  if (!result) {
    FUZZ_REQUIRE(!result.error().message.empty());
    return;
  }
  RequireValidTexts(fields);

  Record followed;
  const auto followed_fields = followed.Fields();
  // The tail has mismatched brackets and a byte that UTF-8 never contains, so a decoder that read
  // on past the first value would fail on it.
  const std::string longer = std::string(body) + ", \"unknown\": [} \xff";
  FUZZ_REQUIRE(DecodeStrict(longer, Record::kRecord, followed_fields).has_value());
  FUZZ_REQUIRE(SameValues(fields, followed_fields));

  Record read_back;
  const auto read_back_fields = read_back.Fields();
  FUZZ_REQUIRE(DecodeStrict(Written(fields), Record::kRecord, read_back_fields).has_value());
  FUZZ_REQUIRE(SameValues(fields, read_back_fields));
}

// Every record that a request body decodes into, the PATCH bodies among them;
// a new one joins with one line here.
using Records =
    std::tuple<project::CreateProjectDTO, project::UpdateProjectDTO, status::CreateStatusDTO,
               issue::CreateIssueDTO, issue::UpdateIssueDTO, issue::PositionDTO, auth::LoginDto,
               user::UpdateSessionDTO, auth::CreateTokenDto, auth::AddUserDto, auth::ChangeUserDto,
               label::CreateLabelDTO, label::UpdateLabelDTO>;

// The tuple pointer serves only to deduce the record types and is never followed, so null will do.
// The fold runs Check on the same body for each type, in the listed order.
template <class... Record>
void CheckEach(std::string_view body, std::tuple<Record...>*) {
  (Check<Record>(body), ...);
}

}  // namespace
}  // namespace tracker::json

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  tracker::json::CheckEach(body, static_cast<tracker::json::Records*>(nullptr));
  return 0;
}
