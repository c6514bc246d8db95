#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "internal/database/client.h"
#include "internal/error/error.h"

namespace tracker::database {

// The arguments of one statement in the arrays PQsendQueryPrepared takes. Text
// arguments point into the Args they came from, which must outlive this.
struct EncodedArgs {
  std::vector<std::string> encoded;  // the bytes of every non-text argument
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;  // 1 binary, 0 text
};

// Encodes each argument for the type the server reported for its placeholder:
// integers and integer lists in binary with a range check, strings as they
// are. A type without a binary encoder gets the value as text for the server
// to read. Fails with "failed to encode args[N]: ...".
Result<EncodedArgs> EncodeArgs(const Args& args, const std::vector<Oid>& types);

}  // namespace tracker::database
