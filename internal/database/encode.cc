/*
 * Turns statement arguments into the parallel value, length and format arrays that libpq takes,
 * guided by the parameter type of each placeholder. EncodeArgs visits the arguments in order with
 * a fresh ArgEncoder, which appends one entry per argument to each of those arrays. Text is
 * pointed to in place, while numbers and lists get bytes of their own and a null pointer as a
 * mark. A second pass replaces the marks once all bytes are stored. The first argument that cannot
 * be encoded ends the work and leaves the output partly filled.
 */
#include "internal/database/encode.h"

#include <fmt/format.h>

#include <cstdint>

#include "internal/database/types.h"

namespace tracker::database {
namespace {

// A whole number whichever alternative of Arg held it.
struct Integer {
  // Kept beside the bits because -1 and 18446744073709551615 have the same 64 bits.
  bool negative = false;
  uint64_t bits = 0;  // two's complement when negative

  std::string Digits() const {
    return negative ? fmt::format("{}", static_cast<int64_t>(bits)) : fmt::format("{}", bits);
  }
};

struct IntType {
  int size = 0;  // 0: not an integer type
  int64_t min = 0;
  uint64_t max = 0;
};

IntType IntTypeOf(Oid type) {
  switch (type) {
    case kInt2Oid:
      return {2, INT16_MIN, INT16_MAX};
    case kInt4Oid:
      return {4, INT32_MIN, INT32_MAX};
    case kInt8Oid:
      return {8, INT64_MIN, INT64_MAX};
    case kOidOid:
      // Unsigned, so 3000000000 fits here but not in int4, and any negative number is refused.
      return {4, 0, UINT32_MAX};
    default:
      return {};
  }
}

// Keeps the low `size` bytes, highest first: 258 in two bytes gives 01 02, and -2 gives ff fe.
// Higher bits are dropped silently, so the range check has to come first.
void AppendBigEndian(std::string& out, uint64_t bits, int size) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
    out += static_cast<char>((bits >> shift) & 0xff);
  }
}

// The reason a value does not fit, e.g. "70000 is greater than maximum value for int2".
Result<void> CheckRange(const Integer& value, const IntType& type, Oid oid) {
  if (value.negative && static_cast<int64_t>(value.bits) < type.min) {
    return Fail(fmt::format("{} is less than minimum value for {}", value.Digits(), TypeName(oid)));
  }
  if (!value.negative && value.bits > type.max) {
    return Fail(
        fmt::format("{} is greater than maximum value for {}", value.Digits(), TypeName(oid)));
  }
  return {};
}

// Shows an argument in an error message; text is quoted and escaped, so a"b becomes "a\"b".
std::string Literal(const Arg& arg) {
  struct Visitor {
    std::string operator()(const std::string& s) const {
      std::string out = "\"";
      for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + '"';
    }
    std::string operator()(uint32_t v) const { return fmt::format("{}", v); }
    std::string operator()(uint64_t v) const { return fmt::format("{}", v); }
    std::string operator()(int64_t v) const { return fmt::format("{}", v); }
    std::string operator()(const std::vector<uint32_t>& v) const {
      return fmt::format("[]uint32{{{}}}", fmt::join(v, ", "));
    }
  };
  return std::visit(Visitor{}, arg);
}

// One argument: its bytes in `out` (or a pointer to its own text) and its format.
class ArgEncoder {
 public:
  ArgEncoder(EncodedArgs& out, Oid type) : out_(out), type_(type) {}

  Result<void> operator()(const std::string& text) {
    out_.values.push_back(text.c_str());
    out_.lengths.push_back(static_cast<int>(text.size()));
    // A text type has the same bytes in both formats; for other types the server parses the
    // characters.
    out_.formats.push_back(IsTextType(type_) ? 1 : 0);
    return {};
  }
  Result<void> operator()(uint32_t v) { return EncodeInteger({false, v}); }
  Result<void> operator()(uint64_t v) { return EncodeInteger({false, v}); }
  Result<void> operator()(int64_t v) { return EncodeInteger({v < 0, static_cast<uint64_t>(v)}); }

  Result<void> operator()(const std::vector<uint32_t>& list) {
    const Oid element = type_ == kInt4ArrayOid ? kInt4Oid : type_ == kInt8ArrayOid ? kInt8Oid : 0;
    if (element == 0) return Fail("cannot encode a list of numbers as " + TypeName(type_));
    const IntType element_type = IntTypeOf(element);
    std::string bytes;
    // The array header comes first, then the elements, each after its length. An empty list ends
    // after 12 bytes; one int4 element makes 28.
    AppendBigEndian(bytes, list.empty() ? 0 : 1, 4);  // dimensions
    AppendBigEndian(bytes, 0, 4);                     // no NULL elements
    AppendBigEndian(bytes, element, 4);
    if (!list.empty()) {
      AppendBigEndian(bytes, list.size(), 4);
      AppendBigEndian(bytes, 1, 4);  // lower bound
    }
    for (uint32_t item : list) {
      if (auto fits = CheckRange({false, item}, element_type, element); !fits) return fits;
      AppendBigEndian(bytes, static_cast<uint64_t>(element_type.size), 4);
      AppendBigEndian(bytes, item, element_type.size);
    }
    Push(std::move(bytes), 1);
    return {};
  }

 private:
  Result<void> EncodeInteger(const Integer& value) {
    const IntType type = IntTypeOf(type_);
    if (type.size == 0) {
      Push(value.Digits(), 0);  // the server reads the digits for its own type
      return {};
    }
    if (auto fits = CheckRange(value, type, type_); !fits) return fits;
    std::string bytes;
    AppendBigEndian(bytes, value.bits, type.size);
    Push(std::move(bytes), 1);
    return {};
  }

  void Push(std::string bytes, int format) {
    // The size is read before the move below empties `bytes`.
    out_.lengths.push_back(static_cast<int>(bytes.size()));
    out_.formats.push_back(format);
    out_.encoded.push_back(std::move(bytes));
    out_.values.push_back(nullptr);  // set once `encoded` is complete
  }

  EncodedArgs& out_;
  Oid type_;
};

}  // namespace

// `types` needs an entry for each argument, and `out` must start empty because the second pass
// matches its entries to arguments by index.
Result<void> EncodeArgs(const Args& args, const std::vector<Oid>& types, EncodedArgs& out) {
  out.encoded.reserve(args.size());
  out.values.reserve(args.size());
  out.lengths.reserve(args.size());
  out.formats.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    Result<void> encoded = std::visit(ArgEncoder(out, types[i]), args[i]);
    if (!encoded) {
      return Fail(fmt::format(
          "failed to encode args[{}]: unable to encode {} into binary format for {} (OID {}): {}",
          i, Literal(args[i]), TypeName(types[i]), types[i], encoded.error().message));
    }
  }
  for (size_t i = 0, next = 0; i < args.size(); ++i) {
    // For "a", 5, "b", 6 the marks at 1 and 3 take encoded[0] and encoded[1]. Empty text is not
    // mistaken for a mark, as c_str() is never null.
    if (!out.values[i]) out.values[i] = out.encoded[next++].data();
  }
  return {};
}

}  // namespace tracker::database
