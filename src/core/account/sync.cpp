/*
 * Brings the account up to date with the service on one background thread. A pass renews a session
 * close to expiry, updates or registers the device, uploads the due queue rows, fetches the plan
 * and tells the page. Its outcome is left in the app state and the queue file, with
 * last_sync_error as the note the page shows. SyncWorker decides when passes run: a start sets a
 * flag, so requests made during a pass fold into one more pass.
 */
#include "core/account/sync.h"

#include <cstdio>
#include <exception>

#include "core/account/account.h"
#include "core/app/app.h"
#include "util/text.h"

namespace tovali {
namespace {

constexpr std::size_t kDeviceNameChars = 120;
constexpr std::size_t kAppVersionChars = 40;
// This build runs on Linux; the service learns the truth.
constexpr const char* kDevicePlatform = "linux";

std::string app_version() { return utf8_prefix(kAppVersion, kAppVersionChars); }

// Replaces the session everywhere after a refresh; a failed save is ignored
// (the new tokens still work for this run).
void adopt(App& app, const std::filesystem::path& dir, Session& current, Session fresh) {
  (void)save_session(app, dir, fresh);
  // The state gets a copy first, because the next line moves `fresh` into the pass's own session,
  // which later requests take their token from.
  app.state.session.set(fresh);
  current = std::move(fresh);
}

// Reads the first row of the reply: `[{"plan":"x"}]` sets the plan to "x". A failure, an empty
// array or a plan that is not text leaves the known plan as it was and reports nothing.
void fetch_plan(App& app, const AccountService& service, const Session& session) {
  auto reply = account_request(
      service, "GET", service.url("/rest/v1/profiles?id=eq." + percent_encode(session.user_id) + "&select=plan"),
      session.access_token, std::nullopt, std::nullopt);
  if (!reply.ok() || !reply->success()) return;
  const Json& body = reply->body;
  if (!body.is_array() || body.empty() || !body[0].is_object()) return;
  auto plan = body[0].find("plan");
  if (plan == body[0].end() || !plan->is_string()) return;
  app.state.account_plan.set(plan->get<std::string>());
}

// The version update of a registered device: none when the service took it
// (or refused this one update); why not when it could not be reached or
// asked to be tried later.
std::optional<std::string> update_device(const AccountService& service, const Session& session,
                                         const std::string& device) {
  Json body = Json::object();
  body["app_version"] = app_version();
  auto reply = account_request(service, "PATCH", service.url("/rest/v1/devices?id=eq." + percent_encode(device)),
                               session.access_token, std::string("return=minimal"), body);
  if (!reply.ok()) return reply.error().message;
  std::uint16_t st = reply->status;
  if (st == 429 || (st >= 500 && st <= 599)) return "Device update failed (" + std::to_string(st) + "); will retry.";
  return std::nullopt;
}

// What the pass ends with: the flush's own note; else, when the flush sent
// nothing, the device step's failure, since nothing later showed the
// service answering. A pass that went through clears the note.
std::optional<std::string> pass_note(const FlushResult& flush, const std::optional<std::string>& device_problem) {
  if (flush.message) return flush.message;
  return flush.sent ? std::nullopt : device_problem;
}

}  // namespace

// Doubles the wait with each attempt: 60 seconds for 1, 120 for 2, up to 1920 from 6 on, before
// the final cap. Limiting the shift to 6 also keeps it defined, since a 64-bit value must not be
// shifted by 64 or more.
std::uint64_t retry_delay_secs(std::uint32_t attempts) {
  std::uint64_t delay = 30ull << std::min<std::uint32_t>(attempts, 6);
  return std::min(delay, kRetryMaxSecs);
}

// Takes the first usable name: a source that is unset, not UTF-8 or blank falls through to the
// next. The result is never empty.
std::string device_name(App& app) {
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    auto v = app.platform.env->get(var);
    if (!v || !is_valid_utf8(*v)) continue;
    std::string name = trim_unicode(*v);
    if (!name.empty()) return utf8_prefix(name, kDeviceNameChars);
  }
  // Most Linux sessions export neither variable: the system's own name.
  if (auto h = app.platform.env->host_name(); h && is_valid_utf8(*h)) {
    std::string name = trim_unicode(*h);
    if (!name.empty()) return utf8_prefix(name, kDeviceNameChars);
  }
  return "This computer";
}

// The answer tells the flush what to do with the row: none means delivered, Unauthorized and Retry
// keep it, and Rejected drops it.
std::optional<SyncError> post_queued_event(const AccountService& service, const std::string& token,
                                           const QueuedEvent& row) {
  // The table name becomes part of the request path, so just these two get through. Any other is
  // rejected rather than retried, since trying again would end the same way.
  if (row.table != "scan_events" && row.table != "quarantine_events")
    return SyncError::rejected("Unknown event table " + row.table + ".");
  auto reply = account_request(service, "POST", service.url("/rest/v1/" + row.table), token,
                               std::string("return=minimal"), row.payload);
  if (!reply.ok()) return SyncError::retry(reply.error().message);
  std::uint16_t st = reply->status;
  if (reply->success()) return std::nullopt;
  // A 401 concerns the token, not the event, so it is told apart before the rejection below would
  // drop the row.
  if (st == 401) return SyncError::unauthorized();
  if (st == 429 || (st >= 500 && st <= 599))
    return SyncError::retry("Sync paused (server " + std::to_string(st) + "); events stay queued on this device.");
  return SyncError::rejected("An event was rejected by the server (" + std::to_string(st) + ") and dropped.");
}

// Gives the new device's id, or the reason there is none.
std::variant<std::string, SyncError> register_device(App& app, const AccountService& service, const Session& session) {
  Json body = Json::object();
  body["app_version"] = app_version();
  body["name"] = device_name(app);
  body["platform"] = kDevicePlatform;
  body["user_id"] = session.user_id;
  // Asks for the created row in the reply, because the id the service assigned is needed from it.
  auto reply = account_request(service, "POST", service.url("/rest/v1/devices"), session.access_token,
                               std::string("return=representation"), body);
  if (!reply.ok()) return SyncError::retry(reply.error().message);
  std::uint16_t st = reply->status;
  if (reply->success()) {
    const Json& b = reply->body;
    // The created row comes back inside an array. A success without a text id counts as a retry:
    // the device stays unregistered here, and a later pass asks again.
    if (b.is_array() && !b.empty() && b[0].is_object()) {
      auto id = b[0].find("id");
      if (id != b[0].end() && id->is_string()) return id->get<std::string>();
    }
    return SyncError::retry("Device registration returned no id.");
  }
  if (st == 401) return SyncError::unauthorized();
  if (st == 429 || (st >= 500 && st <= 599))
    return SyncError::retry("Device registration failed (" + std::to_string(st) + "); will retry.");
  return SyncError::rejected("Device registration was rejected (" + std::to_string(st) + ").");
}

FlushResult flush_event_queue(App& app, const AccountService& service, const std::filesystem::path& dir,
                              const std::string& token) {
  // One clock reading serves the whole flush, for deciding what is due and for setting retry
  // times.
  const std::uint64_t now = app.now_secs();
  EventQueue& queue = app.account().queue;
  FlushResult out;
  // Each outcome reaches the file before the next upload; rows left alone
  // (not due, or after the first failure) stay where they are, and rows
  // appended meanwhile were written by their own appends.
  for (const QueuedEvent& row : queue.snapshot(dir)) {
    // A row that is not due is passed over, not waited for, so it does not hold up due rows behind
    // it.
    if (row.next_retry_secs > now || !queue.holds(dir, row)) continue;
    out.sent = true;
    auto failed = post_queued_event(service, token, row);
    std::optional<QueuedEvent> updated;  // none: the row leaves the queue
    bool last = false;
    // Attempts and retry time are left alone, so the flush that follows a token refresh can send
    // this same row at once.
    if (failed && failed->kind == SyncError::Kind::Unauthorized) {
      out.message = kSessionExpiredSyncText;
      out.unauthorized = true;
      break;  // the row stays unchanged
    }
    if (failed && failed->kind == SyncError::Kind::Retry) {
      updated = row;
      if (updated->attempts < UINT32_MAX) ++updated->attempts;  // saturates instead of wrapping
      // A first failure at 1000 makes attempts 1 and the row due at 1060; a second failure then
      // waits 120 seconds from its own flush.
      updated->next_retry_secs = now + retry_delay_secs(updated->attempts);
      // An unreachable or overloaded service would likely fail the other rows too, so the flush
      // ends and they keep their attempts.
      last = true;
    }
    // A rejected row also gets here with `updated` none: its message is kept, the row leaves the
    // queue and the loop goes on. A later failure replaces the message.
    if (failed) out.message = failed->message;
    // A queue that cannot record what was sent would send it all again
    // next time: stop here rather than add to that.
    if (!queue.settle(dir, row, updated) || last) break;
  }
  queue.finish_flush(dir);
  return out;
}

// Runs one whole pass and blocks on the network. The lock is held throughout, so sign-in and
// sign-out wait for the pass to end.
void run_account_sync(App& app) {
  std::lock_guard pass(app.account().sync_pass_lock);
  std::optional<Session> copied;
  std::optional<std::filesystem::path> dir;
  // The nested reads make the session and folder a pair from one moment. They are copied out so
  // that no state lock is held during the requests.
  app.state.session.with([&](std::optional<Session>& s) {
    copied = s;
    app.state.data_dir.with([&](std::optional<std::filesystem::path>& d) { dir = d; });
  });
  // A session kept from a build or user file that had a service: nothing to
  // sync it with here.
  if (!copied || !dir || !app.config.has_account_service()) return;
  Session session = std::move(*copied);
  const AccountService service = account_service(app);
  // The worker is told before the event goes out: a page that reacts by asking for the status must
  // already see `syncing` false, or it would go on showing a running sync.
  auto tell_page = [&] {
    app.account().worker.pass_told();
    app.platform.events->emit("tovali-account");
  };

  // The margin is added to the clock rather than taken from the expiry, which is unsigned and
  // would wrap if it were smaller than the margin. Renewal begins once the remaining time is no
  // more than the margin.
  if (app.now_secs() + kRefreshMarginSecs >= session.expires_at_secs) {
    auto fresh = refresh_session(service, session, app.now_secs());
    // Without a renewed token the pass ends here, before the device step or any upload.
    if (!fresh.ok()) {
      app.state.last_sync_error.set(fresh.error().message);
      tell_page();
      return;
    }
    adopt(app, *dir, session, std::move(fresh).value());
  }

  std::optional<std::string> device_problem;
  if (auto device = app.state.device_id.copy()) {
    device_problem = update_device(service, session, *device);
  } else {
    auto registered = register_device(app, service, session);
    if (auto* id = std::get_if<std::string>(&registered)) {
      (void)app.saved.device.save_text_to(app, *dir, device_registration_text({*id, session.user_id}));
      // Set even if the file could not be written, so this run goes on with the id it was given.
      app.state.device_id.set(*id);
    } else {
      const SyncError& e = std::get<SyncError>(registered);
      // The uploads would use the same refused token, so the pass stops instead of trying them.
      if (e.kind == SyncError::Kind::Unauthorized) {
        app.state.last_sync_error.set(std::string(kSessionExpiredSyncText));
        tell_page();
        return;
      }
      // Other device failures do not stop the uploads. The message shows while they run and is
      // kept for pass_note, which decides whether it outlives them.
      device_problem = e.message;
      app.state.last_sync_error.set(e.message);
    }
  }

  FlushResult first = flush_event_queue(app, service, *dir, session.access_token);
  if (!first.unauthorized) {
    app.state.last_sync_error.set(pass_note(first, device_problem));
  } else {
    // The token is renewed once and the queue flushed once more. A second 401 is left as the note
    // instead of looping.
    auto fresh = refresh_session(service, session, app.now_secs());
    if (!fresh.ok()) {
      // Keeps the flush's text about the expired session rather than the refresh's own error.
      app.state.last_sync_error.set(first.message);
    } else {
      adopt(app, *dir, session, std::move(fresh).value());
      FlushResult second = flush_event_queue(app, service, *dir, session.access_token);
      app.state.last_sync_error.set(pass_note(second, device_problem));
    }
  }

  // Nothing else in the pass needs the plan, so it comes last, but before the page is told, so
  // that the page reads the new one.
  fetch_plan(app, service, session);
  tell_page();
}

// ---- the worker ----

SyncWorker::~SyncWorker() { stop(); }

// Lets a running pass finish, then joins the thread. The flag is set under the lock so the loop
// cannot miss it between its test and its wait; the lock is released before the join because the
// loop needs it to end. A second call finds nothing to join.
void SyncWorker::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Asks for a pass and creates the thread on first use. The request is a flag, not a count: three
// calls during a pass lead to one more. After stop() it does nothing and still returns ok.
Result<void> SyncWorker::start() {
  std::lock_guard lock(mu_);
  if (stopping_) return ok();
  pending_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::exception& e) {
      // Taken back because no thread will serve the request; otherwise syncing() would stay true
      // and wait_idle() would keep waiting.
      pending_ = false;
      return fail(std::string("could not start the account sync thread: ") + e.what());
    }
  }
  wake_.notify_one();
  return ok();
}

void SyncWorker::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || stopping_; });
    if (stopping_) break;
    // Cleared before the pass, not after, so a start() that arrives while it runs is kept for
    // another round.
    pending_ = false;
    running_ = true;
    told_ = false;
    // The pass itself calls pass_told(), which takes this mutex, so holding it here would
    // deadlock; start() and syncing() would also block for the whole pass.
    lock.unlock();
    // An exception leaving a thread's function would terminate the process, so a failed pass is
    // logged and the loop goes on.
    try {
      run_account_sync(app_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tovali: account sync pass failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "tovali: account sync pass failed\n");
    }
    lock.lock();
    running_ = false;
    ++passes_;
    idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

// Returns when no pass is asked for or running, or once the worker is stopping, when a requested
// pass may be left undone.
void SyncWorker::wait_idle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return (!pending_ && !running_) || stopping_; });
}

// Counts finished passes, including those that ended in an exception or returned early.
std::uint64_t SyncWorker::passes_run() const {
  std::lock_guard lock(mu_);
  return passes_;
}

// Turns false as soon as the page has been told, a little before the pass really ends, unless
// another pass is already asked for.
bool SyncWorker::syncing() const {
  std::lock_guard lock(mu_);
  return pending_ || (running_ && !told_);
}

// Called from inside the pass; the loop resets the mark before the next one.
void SyncWorker::pass_told() {
  std::lock_guard lock(mu_);
  told_ = true;
}

// Drops the error of a thread that would not start; start_first_account_sync hands it to its
// caller.
void start_account_sync(App& app) { (void)app.account().worker.start(); }
Result<void> start_first_account_sync(App& app) { return app.account().worker.start(); }

}  // namespace tovali
