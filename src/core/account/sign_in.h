#pragma once
// Password and e-mail code sign-in, Google sign-in, and sign-out. The jobs
// block on the account service (run them on the blocking pool); the
// account changes happen under the sync-pass lock so they never interleave
// with a sync pass.

#include <string>
#include <string_view>

#include "core/account/client.h"
#include "core/account/session.h"
#include "core/account/status.h"
#include "platform/callback_listener.h"
#include "platform/clock.h"
#include "util/result.h"

namespace tovali {

class App;
struct GoogleSignInOptions;

inline constexpr const char* kEmailCodeSentText =
    "Check your email: Tovali sent a sign-in link and a code. Enter the code here to link this app, or open the "
    "link to sign in on the website.";

Result<Session> password_sign_in_task(const AccountService& service, std::uint64_t now, std::string_view email,
                                      const std::string& password);
Result<void> request_email_code(const AccountService& service, std::string_view email);
Result<Session> verify_email_code(const AccountService& service, std::uint64_t now, std::string_view email,
                                  std::string_view code);

// Saves the session and makes it the app's account, then starts a sync
// pass. Fails, changing nothing here, without a data folder or when the save
// fails; the service is then told to log the unsaved session out.
Result<AccountStatus> finish_sign_in(App& app, Session session);
// Always signs out locally (state and the session, device and queue files),
// then tells the service, ignoring its answer.
AccountStatus sign_out(App& app);
void sign_out_remote(const AccountService& service, const Session& session);

// "http://127.0.0.1:{port}/callback".
std::string google_redirect_url(std::uint16_t port);
// The service's authorization page for this attempt.
std::string google_authorize_url(std::string_view base_url, std::uint16_t port, std::string_view challenge,
                                 std::string_view state);
// Waits for the browser's redirect on `listener`, answers it, then exchanges
// the code. Closes nothing: the caller drops the listener afterwards.
Result<Session> await_google_callback(CallbackListener& listener, const std::string& state, const std::string& verifier,
                                      const AccountService& service, const GoogleSignInOptions& options,
                                      const Clock& clock);
// The whole command: PKCE values, listener, browser, wait, exchange, finish.
Result<AccountStatus> google_sign_in(App& app);

}  // namespace tovali
