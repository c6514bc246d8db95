#pragma once

#include "internal/http/http.h"

namespace tracker::http {

// `inner` with compression around it: a JSON answer of more than 64 KiB, whole
// or streamed, goes out gzip-compressed (at ISA-L's level 1, whose cost
// `make bench` shows) when the request's Accept-Encoding takes gzip; it then
// carries Content-Encoding and Vary. Every other answer is given back as it is.
// The service must outlive the requests it serves, as a listener's does.
Service GzipLargeJson(Service inner);

}  // namespace tracker::http
