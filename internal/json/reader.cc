#include "internal/json/reader.h"

#include <fmt/format.h>

#include <variant>

#include "internal/json/quote.h"
#include "internal/json/scanner.h"

namespace tracker::json {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folding maps one byte to one byte, so strings of different size can't match. Bytes outside A-Z
// must be identical.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A non-negative integer without fraction or exponent that fits 32 bits.
std::optional<uint32_t> ParseUint32(std::string_view text) {
  // UINT32_MAX, 4294967295, has ten digits. The limit also keeps the sum below at most 9999999999,
  // which can't overflow 64 bits.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    // This refuses a sign, point or exponent too, so -0, 1.0 and 1e3 fail although their values
    // are whole.
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Decodes one body into the fields of one record, stopping at the first fault.
class RecordDecoder {
 public:
  RecordDecoder(std::string_view body, std::string_view record, std::span<const Field> fields)
      : scanner_(body), record_(record), fields_(fields) {}

  Result<void> Decode() {
    const char c = scanner_.SkipBlanks();
    // SkipBlanks returns NUL both at the end and for a NUL byte in the body; AtEnd tells them
    // apart.
    if (scanner_.AtEnd()) return Fail("EOF");
    // A null body succeeds without touching a field.
    if (c == 'n') return scanner_.ReadNull();
    if (c != '{') return std::unexpected(InvalidBeginningOfValue(c));
    scanner_.Advance();
    if (scanner_.SkipBlanks() == '}') return {};
    while (true) {
      if (auto member = Member(); !member) return member;
      const char after = scanner_.SkipBlanks();
      if (after == '}') return {};
      // A body that ends here gives NUL and so gets the comma message, not one about an unexpected
      // end.
      if (after != ',') return std::unexpected(Expected("comma after object element"));
      scanner_.Advance();
    }
  }

 private:
  // One "key": value pair.
  Result<void> Member() {
    const char c = scanner_.SkipBlanks();
    if (scanner_.AtEnd()) return std::unexpected(UnexpectedEnd("string"));
    if (c != '"') return std::unexpected(InvalidBeginningOfValue(c));
    // ReadString appends, so the previous key must go first.
    key_.clear();
    auto raw_key = scanner_.ReadString(key_);
    if (!raw_key) return std::unexpected(raw_key.error());
    if (scanner_.SkipBlanks() != ':') return std::unexpected(Expected("colon after object key"));
    scanner_.Advance();
    const Field* field = Find(key_);
    // Lookup uses the decoded key, the message the raw one. The value has not been read yet, so an
    // unknown key is reported even before a broken value.
    if (field == nullptr) return Fail("json: unknown field " + Quote(*raw_key));
    // Messages get field->key, so "NAME" in the body is reported as name.
    return std::visit([&](auto* target) { return Value(target, field->key); }, field->target);
  }

  const Field* Find(std::string_view key) const {
    for (const Field& field : fields_) {
      if (EqualIgnoringAsciiCase(key, field.key)) return &field;
    }
    return nullptr;
  }

  Error Mismatch(std::string_view found, std::string_view key, std::string_view type) const {
    return Error{fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", found,
                             record_, key, type)};
  }

  // Text: a string; null keeps the text as it was.
  Result<void> Value(std::string* target, std::string_view key) {
    const char c = scanner_.SkipBlanks();
    switch (c) {
      case '"': {
        // Clearing makes a later duplicate replace the text, since ReadString appends.
        target->clear();
        auto raw = scanner_.ReadString(*target);
        if (!raw) return std::unexpected(raw.error());
        return {};
      }
      case 'n':
        return scanner_.ReadNull();
      case '{':
        return std::unexpected(Mismatch("object", key, "string"));
      case '[':
        return std::unexpected(Mismatch("array", key, "string"));
    }
    if (scanner_.AtEnd()) return std::unexpected(UnexpectedEnd("string"));
    if (c == '-' || IsDigit(c)) return std::unexpected(Mismatch("number", key, "string"));
    return std::unexpected(InvalidBeginningOfValue(c));
  }

  // Optional text: a string; null makes it absent.
  Result<void> Value(std::optional<std::string>* target, std::string_view key) {
    if (scanner_.SkipBlanks() == 'n') {
      target->reset();
      return scanner_.ReadNull();
    }
    std::string text;
    // The text goes to a local first, so a failed read leaves the target as it was. Null was
    // handled above; here it would turn into a present, empty string.
    if (auto read = Value(&text, key); !read) return read;
    *target = std::move(text);
    return {};
  }

  // Number: a 32-bit non-negative integer; null keeps the number as it was.
  Result<void> Value(uint32_t* target, std::string_view key) {
    auto number = Uint32(key);
    if (!number) return std::unexpected(number.error());
    // The outer Result carries an error, the inner optional a null, which skips the assignment.
    if (*number) *target = **number;
    return {};
  }

  // Optional number: null makes it absent.
  Result<void> Value(std::optional<uint32_t>* target, std::string_view key) {
    auto number = Uint32(key);
    if (!number) return std::unexpected(number.error());
    *target = *number;
    return {};
  }

  // Nullable number: null is kept as a value of its own, apart from a missing key.
  Result<void> Value(NullableUint32* target, std::string_view key) {
    auto number = Uint32(key);
    if (!number) return std::unexpected(number.error());
    *target = *number;
    return {};
  }

  // List of numbers: an array, a null element counting as 0; null makes it empty.
  Result<void> Value(std::vector<uint32_t>* target, std::string_view key) {
    const char c = scanner_.SkipBlanks();
    if (c == 'n') {
      target->clear();
      return scanner_.ReadNull();
    }
    if (c == '-' || IsDigit(c)) return std::unexpected(Mismatch("number", key, "[]uint32"));
    if (c != '[') return std::unexpected(UnexpectedEnd("slice"));
    scanner_.Advance();
    target->clear();
    // An empty array needs its own check because the loop demands an element first; that is also
    // why [1,] fails at the bracket.
    if (scanner_.SkipBlanks() == ']') {
      scanner_.Advance();
      return {};
    }
    while (true) {
      auto element = Uint32(key);
      if (!element) return std::unexpected(element.error());
      target->push_back(element->value_or(0));
      const char after = scanner_.SkipBlanks();
      // The end of the body shows as NUL and fails here too.
      if (after != ',' && after != ']') return std::unexpected(UnexpectedEnd("slice"));
      scanner_.Advance();
      if (after == ']') return {};
    }
  }

  // Nullable text: null is kept as a value of its own, apart from a missing key.
  Result<void> Value(NullableString* target, std::string_view key) {
    std::optional<std::string> text;
    if (auto read = Value(&text, key); !read) return read;
    *target = std::move(text);
    return {};
  }

  // Optional list of numbers: present once its key is read.
  Result<void> Value(OptionalUint32List* target, std::string_view key) {
    std::vector<uint32_t> numbers;
    if (auto read = Value(&numbers, key); !read) return read;
    *target = std::move(numbers);
    return {};
  }

  // A number value, or nullopt for null. What is found instead is named by
  // its text, or by its first character when it is no number at all.
  Result<std::optional<uint32_t>> Uint32(std::string_view key) {
    const char c = scanner_.SkipBlanks();
    if (c == 'n') {
      if (auto null = scanner_.ReadNull(); !null) return std::unexpected(null.error());
      return std::nullopt;
    }
    if (c == '-' || IsDigit(c)) {
      const std::string_view text = scanner_.ReadNumber();
      // ReadNumber has taken the whole number text, so the message can show 1.5 rather than 1.
      if (auto value = ParseUint32(text)) return value;
      return std::unexpected(Mismatch(fmt::format("number {}", text), key, "uint32"));
    }
    if (scanner_.AtEnd()) return std::unexpected(UnexpectedEnd("number(unsigned integer)"));
    return std::unexpected(Mismatch(fmt::format("number {}", c), key, "uint32"));
  }

  Scanner scanner_;
  // Both this view and the span below borrow from the caller and must outlive the decoder.
  std::string_view record_;
  std::span<const Field> fields_;
  std::string key_;  // the current key, decoded
};

}  // namespace

Result<void> DecodeStrict(std::string_view body, std::string_view record,
                          std::span<const Field> fields) {
  return RecordDecoder(body, record, fields).Decode();
}

}  // namespace tracker::json
