#pragma once
// A page call's reply channel: exactly one reply per call, whatever happens.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace tovali {

// Receives the single reply: ok with the value, or not ok with the error
// sentence. Called once, on whatever thread finished the command.
using ReplySink = std::function<void(bool ok, const Json& value)>;

class Reply {
 public:
  explicit Reply(ReplySink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // A call that ends without replying (a dropped task) still answers.
  ~Reply();

  void success(const Json& value);
  void error(const std::string& sentence);
  void send(const Result<Json>& result);
  bool sent() const;

 private:
  struct Channel {
    ReplySink sink;
    std::atomic<bool> sent{false};
  };
  void deliver(bool ok, const Json& value);
  std::unique_ptr<Channel> ch_;
};

}  // namespace tovali
