#pragma once

#include <memory>
#include <string_view>

#include "internal/context/context.h"
#include "internal/events/hub.h"
#include "internal/log/log.h"

namespace tracker::events {

// The process's hub, fed by a connection of its own that listens to the events
// channel: every notification goes out to every stream, and after the
// connection was lost and is back, a `reset`. A notification that no stream can
// carry (of a kind that the table does not know, say) is dropped with an error
// on `logger`.
std::shared_ptr<Hub> ListenForEvents(Context ctx, std::string_view connection_string,
                                     log::Logger& logger);

}  // namespace tracker::events
