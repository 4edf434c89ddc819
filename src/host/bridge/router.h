#pragma once
// From one page call to its one reply: the permission rule first, then the
// program's dispatcher or one of the three built-in operations the bridge
// implements itself (event listen/unlisten, the open dialog).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/dispatcher.h"
#include "core/app/reply.h"
#include "host/bridge/acl.h"
#include "host/bridge/event_hub.h"
#include "platform/dialog_provider.h"
#include "util/json.h"
#include "util/result.h"

namespace tovali::bridge {

// The largest page message: a screenshot data URL for a screen question is
// the biggest thing the page ever sends.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

struct PageMessage {
  std::string cmd;
  Json args = Json::object();
  std::string page;  // the page instance's id, for event delivery
};

// Reads {"cmd": text, "args": value, "page": text}; args defaults to {}.
[[nodiscard]] Result<PageMessage> parse_page_message(std::string_view body);

// The reply envelope the bridge script reads: {"ok":true,"value":…} or
// {"ok":false,"error":"sentence"}.
std::string reply_envelope(bool ok, const Json& value);

class Router {
 public:
  // `dialogs` may be null: the open dialog then answers with an error.
  Router(Dispatcher& dispatcher, EventHub& events, DialogProvider* dialogs, std::string app_origin);

  // Decides and runs one call. `client` names the page for event delivery.
  // The reply may come on any thread.
  void call(const Caller& caller, const std::string& client, const std::string& cmd, const Json& args, Reply reply);

  // One read the caller may make, run on this thread with its reply
  // returned: for a page that is served with its first reads in it. Only a
  // command the permission rule hands to the dispatcher runs.
  [[nodiscard]] Result<Json> read_now(const Caller& caller, const std::string& cmd, const Json& args);

  const std::string& app_origin() const { return app_origin_; }

 private:
  void listen(const std::string& client, const Json& args, Reply& reply);
  void unlisten(const std::string& client, const Json& args, Reply& reply);
  void open_dialog(const Json& args, Reply reply);

  Dispatcher& dispatcher_;
  EventHub& events_;
  DialogProvider* dialogs_;
  std::string app_origin_;
};

// Decodes the open dialog's options ({title, directory, multiple,
// defaultPath, filters:[{name, extensions}]}); other keys are ignored.
[[nodiscard]] Result<OpenDialogOptions> parse_dialog_options(const Json& options);

}  // namespace tovali::bridge
