/*
 * Keeps, per client, the handlers, an optional deliver function and a queue, all guarded by one
 * mutex. `emit` makes a message for each matching handler and either delivers or queues it, and
 * `attach` later empties the queue. Deliver functions run with the mutex held, so they must not
 * call back into the hub.
 */
#include "host/bridge/event_hub.h"

#include "util/json.h"

namespace tovali::bridge {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The test is made byte by byte, so letters outside ASCII are refused.
  for (unsigned char c : name) {
    bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                c == ':' || c == '_';
    if (!good) return false;
  }
  return true;
}

std::string EventHub::message_json(std::string_view event, std::uint64_t handler) {
  Json m = Json::object();
  m["event"] = std::string(event);
  m["id"] = handler;
  m["payload"] = nullptr;
  return to_compact_json(m);
}

// The caller must hold `mu_`. A known client needs no room, and when 64 clients all have a deliver
// function a new one is turned away.
bool EventHub::make_room_locked(const std::string& client) {
  if (clients_.count(client) || clients_.size() < kMaxEventClients) return true;
  // A page that went away without saying so leaves a client with no
  // delivery; the oldest such one gives way to the new page.
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (!it->second.deliver) {
      clients_.erase(it);
      return true;
    }
  }
  return false;
}

void EventHub::attach(const std::string& client, Deliver deliver) {
  std::lock_guard lock(mu_);
  // With no room left the call returns without an error and the client isn't registered.
  if (!make_room_locked(client)) return;
  Client& c = clients_[client];
  c.deliver = std::move(deliver);
  // An empty function leaves the queue untouched, so the messages wait for the next `attach`.
  if (!c.deliver) return;
  // The lock is held throughout, so no new event can overtake the queued ones. A message whose
  // delivery throws is lost, and the rest still go out.
  for (const auto& m : c.queued) {
    try {
      c.deliver(m);
    } catch (...) {
    }
  }
  c.queued.clear();
}

void EventHub::detach(const std::string& client) {
  std::lock_guard lock(mu_);
  clients_.erase(client);
}

void EventHub::reset_handlers(const std::string& client) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(client);
  if (it != clients_.end()) {
    it->second.handlers.clear();
    // Queued messages name the handlers just dropped. The bridge script numbers from 1 on each
    // load, so an old id could otherwise reach a new callback under the same client key.
    it->second.queued.clear();
  }
}

Result<void> EventHub::listen(const std::string& client, const std::string& event, std::uint64_t handler) {
  if (!valid_event_name(event))
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  std::lock_guard lock(mu_);
  if (!make_room_locked(client)) return fail("Too many pages are listening for events.");
  Client& c = clients_[client];
  // A known id passes even at the limit, since it only replaces the event name stored for it.
  if (!c.handlers.count(handler) && c.handlers.size() >= kMaxHandlersPerClient)
    return fail("Too many event listeners on this page.");
  c.handlers[handler] = event;
  return ok();
}

void EventHub::unlisten(const std::string& client, std::uint64_t handler) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(client);
  // Messages already queued for this handler stay queued; the page's script ignores ids it no
  // longer knows.
  if (it != clients_.end()) it->second.handlers.erase(handler);
}

void EventHub::emit(std::string_view event) {
  std::lock_guard lock(mu_);
  for (auto& [name, c] : clients_) {
    for (const auto& [handler, ev] : c.handlers) {
      if (ev != event) continue;
      std::string m = message_json(event, handler);
      if (c.deliver) {
        try {
          c.deliver(m);
        } catch (...) {
          // A transport that went away loses its events; the others still get theirs.
        }
      } else {
        // Drops the oldest message first: with 256 waiting, the next one pushes out the first.
        if (c.queued.size() >= kMaxQueuedEvents) c.queued.erase(c.queued.begin());
        c.queued.push_back(std::move(m));
      }
    }
  }
}

std::size_t EventHub::handler_count(const std::string& client) const {
  std::lock_guard lock(mu_);
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second.handlers.size();
}

}  // namespace tovali::bridge
