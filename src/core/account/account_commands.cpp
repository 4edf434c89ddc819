// The page's account commands.

#include "core/account/account_commands.h"
#include "core/account/account.h"
#include "core/account/events.h"
#include "core/account/sign_in.h"
#include "core/account/status.h"
#include "core/app/app.h"
#include "core/app/dispatcher.h"

namespace tovali {
namespace {

// Turns the outcome of a sign-in into the page's reply: a failure goes back as it is, a status
// becomes JSON. The commands bound below check that what they need is set up, call the account
// functions and shape the answer. Password and code sign-in both obtain a session first and pass
// it to finish_sign_in, whose result comes through here.
Result<Json> status_reply(Result<AccountStatus> r) {
  TOVALI_TRY_ASSIGN(const AccountStatus status, std::move(r));
  return to_json(status);
}

}  // namespace

void bind_account_commands(Dispatcher& d) {
  // Blocking jobs: each runs whole on the blocking pool.
  d.bind("account_sign_in", [](App& app, const Args& a) -> Result<Json> {
    // Checked before account_service is called, so an app without the service answers with a plain
    // message and no request is tried.
    if (!app.config.has_account_service()) return fail(kAccountNotSetUpText);
    TOVALI_TRY_ASSIGN(Session session,
                      password_sign_in_task(account_service(app), app.now_secs(), a.text("email"), a.text("password")));
    return status_reply(finish_sign_in(app, std::move(session)));
  });
  // First half of the e-mail sign-in: it yields no session, so the reply is a text to show and not
  // a status. account_verify_code completes it with the same address and the code.
  d.bind("account_request_magic_link", [](App& app, const Args& a) -> Result<Json> {
    if (!app.config.has_account_service()) return fail(kAccountNotSetUpText);
    TOVALI_TRY(request_email_code(account_service(app), a.text("email")));
    return Json(kEmailCodeSentText);
  });
  d.bind("account_verify_code", [](App& app, const Args& a) -> Result<Json> {
    if (!app.config.has_account_service()) return fail(kAccountNotSetUpText);
    TOVALI_TRY_ASSIGN(Session session,
                      verify_email_code(account_service(app), app.now_secs(), a.text("email"), a.text("code")));
    return status_reply(finish_sign_in(app, std::move(session)));
  });
  d.bind("account_sign_out", [](App& app, const Args&) -> Result<Json> { return to_json(sign_out(app)); });
  d.bind("account_google_sign_in",
         [](App& app, const Args&) -> Result<Json> { return status_reply(google_sign_in(app)); });

  // Inline: short work on the calling thread.
  d.bind("get_account_status", [](App& app, const Args&) -> Result<Json> { return to_json(account_status(app)); });
  // The pass runs in the background, so the status returned here is read without waiting for it
  // and may not show its outcome.
  d.bind("account_sync_now", [](App& app, const Args&) -> Result<Json> {
    start_account_sync(app);
    return to_json(account_status(app));
  });
  d.bind("report_scan_result", [](App& app, const Args& a) -> Result<Json> {
    report_scan_result(app, a.text("kind"), a.u32("score"), a.text_list("flags"));
    return Json(nullptr);
  });
  d.bind("open_sign_in", [](App& app, const Args&) -> Result<Json> {
    if (!app.config.has_product_site()) return fail(kSiteNotSetUpText);
    // The opener is a pointer that may be null, so it is tested before use; the message gives the
    // address so the user can open it by hand.
    if (!app.platform.opener) return fail("no browser is available to open " + app.config.product_site_url);
    TOVALI_TRY(app.platform.opener->open_url(app.config.product_site_url));
    return Json(nullptr);
  });
}

}  // namespace tovali
