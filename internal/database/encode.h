#pragma once

#include <libpq-fe.h>

#include <boost/container/small_vector.hpp>
#include <string>
#include <vector>

#include "internal/database/client.h"
#include "internal/error/error.h"

namespace tracker::database {

// The arguments of one statement in the arrays PQsendQueryPrepared takes. Text
// arguments point into the Args they came from, which must outlive this. The
// usual few arguments need no allocation. `values` points into `encoded`, so
// the whole stays where it was filled.
struct EncodedArgs {
  EncodedArgs() = default;
  EncodedArgs(const EncodedArgs&) = delete;
  EncodedArgs& operator=(const EncodedArgs&) = delete;

  template <class T>
  using List = boost::container::small_vector<T, 8>;

  List<std::string> encoded;  // the bytes of every non-text argument
  List<const char*> values;
  List<int> lengths;
  List<int> formats;  // 1 binary, 0 text
};

// Encodes each argument for the type the server reported for its placeholder:
// integers and integer lists in binary with a range check, strings as they
// are. A type without a binary encoder gets the value as text for the server
// to read. Fails with "failed to encode args[N]: ...".
Result<void> EncodeArgs(const Args& args, const std::vector<Oid>& types, EncodedArgs& out);

}  // namespace tracker::database
