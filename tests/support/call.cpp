/*
 * Turns a command's callback-style answer into a return value: the overloads of call end in
 * wait_for_reply, which starts the work and then blocks on a condition variable until the Reply
 * runs or the timeout passes.
 */
#include "support/call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/app/dispatcher.h"

namespace tovali::test {

CallResult wait_for_reply(const std::function<void(Reply)>& start, const std::string& what,
                          std::chrono::seconds timeout) {
  struct Box {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    CallResult result;
  };
  // Shared with the callback, because a reply that comes after the timeout still writes to the box
  // when this frame is gone.
  auto box = std::make_shared<Box>();
  start(Reply([box](bool ok, const Json& v) {
    std::lock_guard lock(box->mu);
    box->result = {ok, v};
    box->done = true;
    box->cv.notify_all();
  }));
  std::unique_lock lock(box->mu);
  // The predicate also covers a reply given inside start, before the wait begins.
  if (!box->cv.wait_for(lock, timeout, [&] { return box->done; }))
    throw std::runtime_error(what + " did not reply in time");
  return box->result;
}

CallResult call(App& app, const std::string& name, const Json& args, std::chrono::seconds timeout) {
  return wait_for_reply([&](Reply reply) { app.dispatcher().dispatch(name, args, std::move(reply)); },
                        "command " + name, timeout);
}

CallResult call(App& app, const std::string& name, const std::string& args_json) {
  auto parsed = parse_json(args_json);
  if (!parsed.ok()) throw std::runtime_error("bad test JSON: " + parsed.error().message);
  return call(app, name, *parsed);
}

}  // namespace tovali::test
