/*
 * Gathers what the page shows about the account and turns it into JSON. The session, the worker
 * and the queue are read one after another, so those parts can come from slightly different
 * moments.
 */
#include "core/account/status.h"

#include "core/account/account.h"
#include "core/app/app.h"

namespace tovali {

AccountStatus account_status(App& app) {
  AccountStatus st;
  // Works on a copy, so the session's state is not held while the queue is asked, which may read a
  // file.
  if (auto session = app.state.session.copy()) {
    st.signed_in = true;
    st.email = session->email;
    st.display_name = session->display_name;
    st.avatar_url = session->avatar_url;
  }
  st.syncing = app.account().worker.syncing();
  // Without a data folder the count stays 0 and the retry time none.
  if (auto dir = app.data_dir()) {
    st.queued_events = app.account().queue.count(*dir);
    // "Sync now" sends only what is due: the page says when the rest goes.
    if (st.queued_events > 0) st.next_retry_secs = app.account().queue.next_retry_after(*dir, app.now_secs());
  }
  // The three at one moment, in the state's lock order.
  app.state.account_plan.with([&](auto& plan) {
    app.state.device_id.with([&](auto& device) {
      app.state.last_sync_error.with([&](auto& err) {
        st.plan = plan;
        st.device_registered = device.has_value();
        st.last_sync_error = err;
      });
    });
  });
  return st;
}

// Values that are none are written as null, so the page finds the same keys in each status.
Json to_json(const AccountStatus& s) {
  Json j = Json::object();
  j["signedIn"] = s.signed_in;
  j["email"] = json_or_null(s.email);
  j["displayName"] = json_or_null(s.display_name);
  j["avatarUrl"] = json_or_null(s.avatar_url);
  j["plan"] = json_or_null(s.plan);
  j["deviceRegistered"] = s.device_registered;
  j["queuedEvents"] = s.queued_events;
  j["lastSyncError"] = json_or_null(s.last_sync_error);
  j["nextRetrySecs"] = s.next_retry_secs ? Json(*s.next_retry_secs) : Json(nullptr);
  j["syncing"] = s.syncing;
  return j;
}

std::string serialize_account_status(const AccountStatus& s) { return to_compact_json(to_json(s)); }

}  // namespace tovali
