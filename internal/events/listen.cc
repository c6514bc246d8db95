/*
 * Connects a database notification channel to a new hub: a payload that parses is published under
 * its kind, one that does not is logged and dropped, and a restored connection publishes a reset.
 * The callbacks may run after the function has returned, so they share ownership of the hub, while
 * the logger is held by reference and must outlive them.
 */
#include "internal/events/listen.h"

#include <boost/asio/strand.hpp>
#include <expected>
#include <string>

#include "internal/database/conn_config.h"
#include "internal/database/notifications.h"
#include "internal/events/events.h"

namespace tracker::events {

std::shared_ptr<Hub> ListenForEvents(Context ctx, std::string_view connection_string,
                                     log::Logger& logger) {
  std::shared_ptr<Hub> hub = NewHub();
  // The pool has parsed the same string already: it cannot fail here.
  Result<database::ConnConfig> config = database::ParseConnString(connection_string);
  if (!config) return hub;
  database::ChannelHandlers handlers{
      .notified =
          [hub, &logger](std::string_view payload) {
            std::expected<Event, std::string> event = ParsePayload(payload);
            if (!event) {
              logger.Write("ERROR", "Dropped an event that no stream can carry",
                           {{"error", event.error()}, {"payload", payload}});
              return;
            }
            hub->Publish(*event->kind, event->data);
          },
      .restored = [hub] { hub->Publish(kReset, DataOf(kReset, {})); },
  };
  // Handlers run through a strand never overlap, even when several threads run the executor.
  database::ListenToChannel(boost::asio::make_strand(ctx.executor()), std::move(*config),
                            std::string(kChannel), std::move(handlers));
  return hub;
}

}  // namespace tracker::events
