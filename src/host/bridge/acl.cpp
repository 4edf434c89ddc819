/*
 * Maps a command name and its caller to one decision, refusing whatever no rule grants.
 */
#include "host/bridge/acl.h"

namespace tovali::bridge {

namespace {
struct Granted {
  std::string_view name;
  Decision decision;
};
constexpr Granted kGranted[] = {
    {"plugin:event|listen", Decision::EventListen},
    {"plugin:event|unlisten", Decision::EventUnlisten},
    {"plugin:dialog|open", Decision::DialogOpen},
};
}  // namespace

Decision decide(std::string_view command, const Caller& caller, std::string_view app_origin) {
  if (caller.window_label != "main" || caller.origin != app_origin) return Decision::Refuse;
  // A name without the prefix is dispatched with no table lookup; `plugin:event|emit` goes on to
  // the table, matches no entry and is refused.
  if (!command.starts_with("plugin:")) return Decision::Dispatch;
  for (const auto& g : kGranted)
    if (g.name == command) return g.decision;
  return Decision::Refuse;
}

std::string acl_refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

}  // namespace tovali::bridge
