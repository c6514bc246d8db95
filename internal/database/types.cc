/*
 * Gives the names of the built-in types and tells which of them can be read as plain text, both
 * from the type number alone.
 */
#include "internal/database/types.h"

namespace tracker::database {

std::string TypeName(Oid type) {
  switch (type) {
    case kBoolOid:
      return "bool";
    case kByteaOid:
      return "bytea";
    case kNameOid:
      return "name";
    case kInt8Oid:
      return "int8";
    case kInt2Oid:
      return "int2";
    case kInt4Oid:
      return "int4";
    case kTextOid:
      return "text";
    case kOidOid:
      return "oid";
    case kJsonOid:
      return "json";
    case kFloat4Oid:
      return "float4";
    case kFloat8Oid:
      return "float8";
    case kUnknownOid:
      return "unknown";
    case kInt4ArrayOid:
      return "_int4";
    case kTextArrayOid:
      return "_text";
    case kInt8ArrayOid:
      return "_int8";
    case kBpcharOid:
      return "bpchar";
    case kVarcharOid:
      return "varchar";
    case kDateOid:
      return "date";
    case kTimestampOid:
      return "timestamp";
    case kTimestamptzOid:
      return "timestamptz";
    case kNumericOid:
      return "numeric";
    case kUuidOid:
      return "uuid";
    case kJsonbOid:
      return "jsonb";
    // Shares its name with kUnknownOid, so the name cannot tell the two apart: 705 and an unlisted
    // 600 both give "unknown".
    default:
      return "unknown";
  }
}

// The text array is not among them: its binary form puts a header and element lengths around the
// texts.
bool IsTextType(Oid type) {
  return type == kTextOid || type == kVarcharOid || type == kBpcharOid || type == kNameOid ||
         type == kUnknownOid;
}

}  // namespace tracker::database
