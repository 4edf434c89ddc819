/*
 * Delivers a call's first answer to its sink and ignores later ones, with the channel's atomic
 * flag deciding which came first.
 */
#include "core/app/reply.h"

namespace tovali {

Reply::Reply(ReplySink sink) : ch_(std::make_unique<Channel>()) { ch_->sink = std::move(sink); }

Reply::~Reply() {
  // A moved-from Reply has no channel and stays silent.
  if (ch_ && !ch_->sent.load()) deliver(false, Json("The command ended without an answer. Nothing was changed."));
}

void Reply::deliver(bool ok, const Json& value) {
  // exchange tests and sets in one step, so two racing threads cannot both pass.
  if (!ch_ || ch_->sent.exchange(true)) return;
  try {
    if (ch_->sink) ch_->sink(ok, value);
  } catch (...) {
    // The transport went away; there is nobody left to tell.
  }
}

void Reply::success(const Json& value) { deliver(true, value); }
void Reply::error(const std::string& sentence) { deliver(false, Json(sentence)); }
void Reply::send(const Result<Json>& r) {
  if (r.ok()) success(r.value());
  else error(r.error().message);
}
bool Reply::sent() const { return !ch_ || ch_->sent.load(); }

}  // namespace tovali
