/*
 * Connects the channel listener to a new hub: payloads that parse are published to the streams,
 * others are dropped. The handlers share ownership of the hub with the caller.
 */
#include "internal/events/listen.h"

#include <boost/asio/strand.hpp>
#include <optional>
#include <string>

#include "internal/database/conn_config.h"
#include "internal/database/notifications.h"
#include "internal/events/events.h"

namespace tracker::events {

std::shared_ptr<Hub> ListenForEvents(Context ctx, std::string_view connection_string) {
  std::shared_ptr<Hub> hub = NewHub();
  // The pool has parsed the same string already: it cannot fail here.
  Result<database::ConnConfig> config = database::ParseConnString(connection_string);
  if (!config) return hub;
  database::ChannelHandlers handlers{
      .notified =
          [hub](std::string_view payload) {
            // The event only views the payload, which is enough because Publish formats its own
            // copy before it returns.
            if (std::optional<Event> event = ParsePayload(payload)) {
              hub->Publish(event->type, event->data);
            }
          },
      .restored = [hub] { hub->Publish("reset", "{}"); },
  };
  // The strand is made from the context's executor and handed over together with the handlers.
  database::ListenToChannel(boost::asio::make_strand(ctx.executor()), std::move(*config),
                            std::string(kChannel), std::move(handlers));
  return hub;
}

}  // namespace tracker::events
