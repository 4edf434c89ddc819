#pragma once
// The page's permissions. The page may call the program's own commands and
// exactly three built-in ones: event listen/unlisten and the open dialog.
// Every other "plugin:" name, and any call from a page that is not the main
// window's own app origin, is refused before any code runs.

#include <string>
#include <string_view>

namespace tovali::bridge {

struct Caller {
  std::string window_label;  // "main"
  std::string origin;        // "scheme://host[:port]" of the calling page
};

enum class Decision { Dispatch, EventListen, EventUnlisten, DialogOpen, Refuse };

Decision decide(std::string_view command, const Caller& caller, std::string_view app_origin);

// "Command {} not allowed by ACL".
std::string acl_refusal(std::string_view command);

}  // namespace tovali::bridge
