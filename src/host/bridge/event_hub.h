#pragma once
// Carries native events to the pages that listen for them. A page (a
// "client") registers handler ids per event name through the bridge's
// event listen call; emit() sends one message per matching handler,
// {"event":…,"id":…,"payload":null}, through the client's deliver
// function. Messages for a client that has no deliver function yet (the
// development host's event stream connects after the first listen) wait in
// a short queue. Deliver functions must not block: they queue the message
// for the transport, which is why they may run under the hub's lock and
// keep the order of events.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"
#include "util/result.h"

namespace tovali::bridge {

// Enough for every page a test opens; more clients means a runaway caller.
inline constexpr std::size_t kMaxEventClients = 64;
// The page listens to two events; this leaves room for reloads and retries.
inline constexpr std::size_t kMaxHandlersPerClient = 256;
// Events are signals without payload; a client that is this far behind
// only needs the latest ones.
inline constexpr std::size_t kMaxQueuedEvents = 256;

// Event names as the framework allows them: letters, digits, - / : _.
bool valid_event_name(std::string_view name);

class EventHub final : public EventSink {
 public:
  using Deliver = std::function<void(const std::string& message_json)>;

  // Sets the client's deliver function and hands it the queued messages;
  // an empty function suspends delivery (messages queue again).
  void attach(const std::string& client, Deliver deliver);
  // Forgets the client: its handlers, its queue and its deliver function.
  void detach(const std::string& client);
  // Drops the client's handlers (its page was replaced), keeping delivery.
  void reset_handlers(const std::string& client);

  [[nodiscard]] Result<void> listen(const std::string& client, const std::string& event, std::uint64_t handler);
  void unlisten(const std::string& client, std::uint64_t handler);

  // Any thread; never blocks on a page.
  void emit(std::string_view event) override;

  std::size_t handler_count(const std::string& client) const;

  static std::string message_json(std::string_view event, std::uint64_t handler);

 private:
  struct Client {
    std::map<std::uint64_t, std::string> handlers;  // handler id -> event name
    Deliver deliver;
    std::vector<std::string> queued;
  };
  bool make_room_locked(const std::string& client);
  mutable std::mutex mu_;
  std::map<std::string, Client> clients_;
};

}  // namespace tovali::bridge
