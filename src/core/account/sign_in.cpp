/*
 * Signs in with a password or an emailed code, installs the resulting session, and signs out. The
 * sign-in jobs check their input, ask the service and return a Session without touching the app;
 * finish_sign_in then saves it and publishes it in the app state. finish_sign_in and sign_out
 * change that state under the sync-pass lock, and make their logout request after releasing it, so
 * a slow network does not hold the lock.
 */
#include "core/account/sign_in.h"

#include <cstdio>

#include "core/account/account.h"
#include "core/app/app.h"
#include "core/app/time.h"
#include "util/text.h"

namespace tovali {
namespace {

// Sorts the keys, so the body does not depend on the order in which a caller lists its fields.
Json body_of(std::initializer_list<std::pair<const char*, Json>> fields) {
  Json j = Json::object();
  for (const auto& [k, v] : fields) j[k] = v;
  return sorted_keys(j);
}

}  // namespace

Result<Session> password_sign_in_task(const AccountService& service, std::uint64_t now, std::string_view email,
                                      const std::string& password) {
  // The normalized address is the one checked, sent and, if the reply names none, stored in the
  // session.
  std::string address = normalize_email(email);
  if (!is_valid_email(address)) return fail("Enter a valid email address.");
  if (password.empty()) return fail("Enter your password, or use the email-code option.");
  // A request that got no answer returns its own error from here; an answer with a failing status
  // is worded below.
  TOVALI_TRY_ASSIGN(const auto reply,
                    account_request(service, "POST", service.url("/auth/v1/token?grant_type=password"), std::nullopt,
                                    std::nullopt, body_of({{"email", address}, {"password", password}})));
  if (!reply.success()) return fail(sign_in_error_message(reply.status, reply.body));
  TOVALI_TRY_ASSIGN(Session session, parse_session_response(reply.body, now));
  if (session.email.empty()) session.email = address;
  return session;
}

Result<void> request_email_code(const AccountService& service, std::string_view email) {
  std::string address = normalize_email(email);
  if (!is_valid_email(address)) return fail("Enter a valid email address.");
  // With create_user false the service is asked not to open an account for an address it does not
  // know.
  auto reply = account_request(service, "POST", service.url("/auth/v1/otp"), std::nullopt, std::nullopt,
                               body_of({{"create_user", false}, {"email", address}}));
  if (!reply.ok()) return fail("Could not reach the account service. Check your connection.");
  if (!reply->success()) return fail(sign_in_error_message(reply->status, reply->body));
  return ok();
}

Result<Session> verify_email_code(const AccountService& service, std::uint64_t now, std::string_view email,
                                  std::string_view code) {
  std::string address = normalize_email(email);
  std::string token = trim_unicode(code);
  // The length is tested after trimming: "12345" is refused here, while "123456" goes to the
  // service.
  if (!is_valid_email(address) || token.size() <= 5)
    return fail("Enter your email and the code from the email Tovali sent.");
  std::string last_refusal;
  // A code refused as one type is tried as the other, so one call can make two requests. A request
  // without an answer ends the loop at once, since it says nothing about the code.
  for (const char* type : {"email", "magiclink"}) {
    auto reply = account_request(service, "POST", service.url("/auth/v1/verify"), std::nullopt, std::nullopt,
                                 body_of({{"email", address}, {"token", token}, {"type", type}}));
    if (!reply.ok()) return fail("Could not reach the account service. Check your connection.");
    if (!reply->success()) {
      last_refusal = sign_in_error_message(reply->status, reply->body);
      continue;
    }
    // An accepted code whose reply holds no usable session returns that error, without trying the
    // second type.
    TOVALI_TRY_ASSIGN(Session session, parse_session_response(reply->body, now));
    if (session.email.empty()) session.email = address;
    return session;
  }
  return fail("That code did not work (it may have expired). Request a new one. " + last_refusal);
}

Result<AccountStatus> finish_sign_in(App& app, Session session) {
  // Carries the error out of the locked block, so the remote logout runs with the lock released.
  std::optional<Error> refused;
  {
    std::lock_guard pass(app.account().sync_pass_lock);
    auto dir = app.data_dir();
    // Saving comes before any state change, so a failure leaves the current account in place. A
    // missing folder becomes a failed result too, which means `dir` holds a value wherever `saved`
    // is ok.
    auto saved = dir ? save_session(app, *dir, session) : Result<void>(fail("App data folder unavailable"));
    if (saved.ok()) {
      // Has to come before the session is moved into the state below, because it reads the user id
      // from it. The plan and the last error are cleared since they may belong to the previous
      // account.
      auto device = load_device_registration(app, *dir, session.user_id);
      app.state.device_id.set(std::move(device));
      app.state.session.set(std::move(session));
      app.state.account_plan.set(std::nullopt);
      app.state.last_sync_error.set(std::nullopt);
    } else {
      refused = saved.error();
    }
  }
  if (refused) {
    // The service has already issued these tokens: nothing here keeps them,
    // so nothing may stay signed in there either.
    sign_out_remote(account_service(app), session);
    return *refused;
  }
  // Started once the lock is free, as the pass takes the same lock first.
  start_account_sync(app);
  return account_status(app);
}

AccountStatus sign_out(App& app) {
  std::optional<Session> old;
  {
    std::lock_guard pass(app.account().sync_pass_lock);
    // Takes the session out and leaves none in one step; its access token is still needed for the
    // logout request.
    old = app.state.session.with([](std::optional<Session>& s) { return std::exchange(s, std::nullopt); });
    app.state.device_id.set(std::nullopt);
    app.state.account_plan.set(std::nullopt);
    app.state.last_sync_error.set(std::nullopt);
    // Holding the lock matters here: a running pass can save a refreshed session, a device file or
    // queue rows, and would write them back after the removal.
    if (auto dir = app.data_dir()) {
      (void)app.saved.session.remove_from(*dir);
      (void)app.saved.device.remove_from(*dir);
      app.account().queue.remove(*dir);
    }
  }
  if (old) sign_out_remote(account_service(app), *old);
  return account_status(app);
}

void sign_out_remote(const AccountService& service, const Session& session) {
  (void)account_request(service, "POST", service.url("/auth/v1/logout"), session.access_token, std::nullopt,
                        std::nullopt);
}

}  // namespace tovali
