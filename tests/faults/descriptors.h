#pragma once

#include <sys/types.h>

namespace tracker::testing {

// The open descriptors of a process, its TCP sockets sorted by their ports.
struct Descriptors {
  int http = 0;      // sockets on local port 3000, the listening one included
  int database = 0;  // connections to the database's port (a socket may have several descriptors)
  int other = 0;     // everything else: files, pipes, event and timer descriptors
};

Descriptors OpenDescriptors(pid_t pid, int database_port);

// Waits (bounded, up to `seconds`) until the process holds no HTTP socket but
// the listening one; returns the descriptors it has then.
Descriptors DescriptorsOnceIdle(pid_t pid, int database_port, int seconds = 20);

}  // namespace tracker::testing
