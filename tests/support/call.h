#pragma once
// Calls a command through the dispatcher and waits for its single reply.

#include <chrono>
#include <functional>
#include <string>

#include "core/app/app.h"
#include "core/app/reply.h"
#include "util/json.h"

namespace tovali::test {

struct CallResult {
  bool ok = false;
  Json value;  // the reply value, or the error sentence as a JSON string
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

// Starts a call with `start`, which hands the Reply to whatever answers it,
// and waits at most `timeout` for the single reply (a hung call fails the
// test instead of hanging it).
CallResult wait_for_reply(const std::function<void(Reply)>& start, const std::string& what,
                          std::chrono::seconds timeout = std::chrono::seconds(60));

// A command through the dispatcher, waited for as above.
CallResult call(App& app, const std::string& name, const Json& args = Json::object(),
                std::chrono::seconds timeout = std::chrono::seconds(60));
CallResult call(App& app, const std::string& name, const std::string& args_json);
inline CallResult call(App& app, const std::string& name, const char* args_json) {
  return call(app, name, std::string(args_json));
}

}  // namespace tovali::test
