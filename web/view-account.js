// Account card and sidebar chip. The page sees only the account status;
// the session's tokens stay on the native side. Every text is set as text.
(function () {
  "use strict";

  const ACCOUNT_SIGNED_IN_MSG = "Signed in. This device is linking to your account and syncing in the background.";
  const GOOGLE_SIGNED_IN_MSG = "Signed in with Google. Session saved in the app; syncing in the background.";
  const GOOGLE_MS = 200000;
  const SYNC_REFRESH_MS = 2500;
  const IN_APP_SIGN_IN = "Sign-in runs inside the installed Tovali app.";
  // Filled in by the host: "on" when this build has an account service.
  const HAS_ACCOUNT = "{{TOVALI_ACCOUNT_SERVICE}}" === "on";
  const NO_AI_FOOT = "Safe actions only, with your approval. This build of Tovali has no AI service, so answers come " +
    "from its on-device diagnosis of real readings, and screen sharing is not offered.";

  // What needs a service this build lacks is not offered: the cloud-check
  // note, screen sharing and the AI wording of the Technician's foot.
  function paintServiceAvailability() {
    PageDom.show(PageDom.$("limitCloud"), App.HAS_AI);
    PageDom.show(PageDom.$("techScreenBtn"), App.HAS_AI);
    if (!App.HAS_AI) PageDom.setText("techFoot", NO_AI_FOOT);
  }

  function signedIn() { return !!(App.state.account && App.state.account.signedIn); }

  function planLabel(plan) {
    if (plan === null || plan === undefined || plan === "") return null;
    const s = String(plan);
    return s.charAt(0).toUpperCase() + s.slice(1) + " plan";
  }

  function accountMsg(text) { PageDom.setText("accountMsg", text || ""); }

  const SIGN_IN_CONTROLS = ["accountEmail", "accountPassword", "accountGoogleBtn", "accountSignInBtn", "accountMagicBtn"];
  // The native side's own sentence for a build without an account service.
  const ACCOUNT_NOT_SET_UP = "Sign-in isn't available in this build of Tovali: no account service is set up.";

  function accountBusy(busy) {
    ["accountGoogleBtn", "accountSignInBtn", "accountMagicBtn", "accountVerifyBtn"].forEach((id) => {
      const b = PageDom.$(id);
      if (b) b.disabled = !!busy || !HAS_ACCOUNT;
    });
  }

  // Without an account service the form stays in sight but cannot be used,
  // so nobody types a password before learning that sign-in cannot work.
  function paintSignInAvailability() {
    SIGN_IN_CONTROLS.forEach((id) => {
      const el = PageDom.$(id);
      if (el && el.disabled !== !HAS_ACCOUNT) el.disabled = !HAS_ACCOUNT;
    });
    const form = PageDom.$("accountSignedOut");
    if (form) form.classList.toggle("unavailable", !HAS_ACCOUNT);
  }

  function applyAccount(status, msg) {
    if (status !== null && status !== undefined) App.state.account = status;
    accountBusy(false);
    accountMsg(msg || "");
    App.render();
  }

  function firstChar(s) {
    const chars = Array.from(String(s));
    return chars.length ? chars[0] : "";
  }

  // Rebuilt only when the picture or the initial changes, so the 15 s
  // repaint does not reload the image.
  function paintAvatar(url, initial) {
    const av = PageDom.$("accountAvatar");
    if (!av) return;
    const key = (url || "") + "\n" + initial;
    if (av.__key === key) return;
    av.__key = key;
    av.textContent = "";
    if (url && String(url).indexOf("https://") === 0) {
      const img = document.createElement("img");
      img.alt = "";
      img.addEventListener("error", () => { av.textContent = initial; });
      img.src = String(url);
      av.appendChild(img);
    } else {
      av.textContent = initial;
    }
  }

  // The signed-out chip and line, with and without an account service.
  const SIGNED_OUT = {
    service: {
      name: "Continue with Google", detail: "Attach your Tovali account", initial: "G", label: "Sign in with Google",
      line: "Not signed in. Stats are from this device only; sign in (Settings \u2192 Account) to sync checks and quarantine history to your dashboard.",
    },
    none: {
      name: "This device only", detail: "No account in this build", initial: "T", label: "Open account settings",
      line: ACCOUNT_NOT_SET_UP,
    },
  };

  // "Sync now" asked for a pass: once the native side says none runs, the
  // line that said it was syncing says how it ended.
  let syncAsked = false;
  let syncQueuedBefore = 0;

  function renderAccount() {
    const a = App.state.account;
    const chip = PageDom.$("signInBtn");
    paintSignInAvailability();
    if (!signedIn()) {
      const t = HAS_ACCOUNT ? SIGNED_OUT.service : SIGNED_OUT.none;
      syncAsked = false;
      PageDom.show(PageDom.$("accountSignedOut"), true);
      PageDom.show(PageDom.$("accountSignedIn"), false);
      PageDom.setText("accountChipName", t.name);
      PageDom.setText("accountChipDetail", t.detail);
      paintAvatar(null, t.initial);
      if (chip) chip.setAttribute("aria-label", t.label);
      PageDom.setText("planBadge", "Free plan");
      PageDom.setText("accountLine", t.line);
      return;
    }
    const email = a.email ? String(a.email) : "";
    const name = a.displayName ? String(a.displayName) : "";
    const plan = planLabel(a.plan);
    PageDom.show(PageDom.$("accountSignedOut"), false);
    PageDom.show(PageDom.$("accountSignedIn"), true);
    PageDom.setText("accountChipName", name || email || "Tovali account");
    PageDom.setText("accountChipDetail", (plan || "Account attached") + (name && email ? " \u00b7 " + email : ""));
    paintAvatar(a.avatarUrl, firstChar(name || email || "Tovali").toUpperCase());
    if (chip) chip.setAttribute("aria-label", "Open account settings");
    PageDom.setText("planBadge", plan || "Signed in");
    PageDom.setText("accountLine", "Signed in as " + (email || "your account") + (plan ? " \u00b7 " + plan : "") +
      ". Checks sync to your dashboard (scores and flags only).");
    PageDom.setText("accountWho", "Signed in as " + (email || "your account") +
      (plan ? " on the " + plan + "." : ". Plan will appear once it loads from your account."));
    const queued = PageDom.num(a.queuedEvents);
    // A note is what stopped the last pass: nothing is "synced" until one
    // goes through.
    PageDom.setText("accountSyncLine",
      (a.deviceRegistered ? "This device is registered to your account. " : "Registering this device\u2026 ") +
      (queued > 0 ? queued + " event(s) waiting to sync (they upload automatically when you are back online)."
        : a.lastSyncError ? "The last sync did not go through." : "Everything is synced.") +
      (a.lastSyncError ? " Last sync note: " + a.lastSyncError : ""));
    paintSyncOutcome(a);
  }

  // The sign-in lines say the device is linking; once a pass has left a
  // note (the service is down, say) they are no longer true.
  const LINKING_MSGS = [ACCOUNT_SIGNED_IN_MSG, GOOGLE_SIGNED_IN_MSG];

  function paintSyncOutcome(a) {
    const shown = PageDom.$("accountMsg");
    if (a.lastSyncError && shown && LINKING_MSGS.indexOf(shown.textContent) >= 0) accountMsg("");
    if (!syncAsked || a.syncing !== false) return;
    syncAsked = false;
    const queued = PageDom.num(a.queuedEvents);
    if (a.lastSyncError) accountMsg("The sync did not go through; the note above says why.");
    else if (queued > 0) accountMsg(waitingSentence(queued, Math.max(0, syncQueuedBefore - queued), a.nextRetrySecs));
    else accountMsg("Sync finished.");
  }

  // A pass sends only the events that are due; one that failed before waits
  // (a minute at first, longer after each failure).
  function waitingSentence(queued, sent, nextSecs) {
    const when = nextSecs ? PageDom.fmtTime(nextSecs) : "";
    return (sent > 0 ? "Sent " + sent + " event(s); " : "Nothing was sent yet: ") + queued + " event(s) are waiting " +
      (when ? "for their next try, at " + when + ". A failed upload waits before it is sent again." :
        "and go with the next sync.");
  }

  // One account call: the buttons busy and a waiting line while it runs, then
  // either done(reply), or by default: the field `clear` emptied, the reply
  // (an account status) applied with the line `ok`, and the page refreshed;
  // a failure shows the native sentence.
  function accountCall(opts) {
    if (!PageBridge.appMode) return accountMsg(opts.outside || IN_APP_SIGN_IN);
    accountBusy(true);
    accountMsg(opts.waiting);
    const call = opts.ms ? PageBridge.invokeTimeout(opts.cmd, opts.ms, opts.args()) : PageBridge.invoke(opts.cmd, opts.args());
    return call.then((reply) => {
      if (opts.done) return opts.done(reply);
      if (opts.clear) PageDom.setField(opts.clear, "");
      applyAccount(reply, opts.ok);
      PageRefresh.refresh();
    }, (e) => {
      accountBusy(false);
      accountMsg(PageBridge.errText(e));
    });
  }

  const typedEmail = () => PageDom.fieldValue("accountEmail").trim();

  function signInWithPassword() {
    return accountCall({
      cmd: "account_sign_in", waiting: "Signing in\u2026", ok: ACCOUNT_SIGNED_IN_MSG,
      args: () => ({ email: typedEmail(), password: PageDom.fieldValue("accountPassword") }),
      clear: "accountPassword"
    });
  }

  function requestCode() {
    return accountCall({
      cmd: "account_request_magic_link", waiting: "Sending your sign-in email\u2026",
      args: () => ({ email: typedEmail() }),
      done: (text) => {
        accountBusy(false);
        PageDom.show(PageDom.$("accountCodeRow"), true);
        accountMsg(text === null || text === undefined ? "" : String(text));
      }
    });
  }

  function verifyCode() {
    return accountCall({
      cmd: "account_verify_code", waiting: "Verifying your code\u2026", ok: ACCOUNT_SIGNED_IN_MSG,
      args: () => ({ email: typedEmail(), code: PageDom.fieldValue("accountCode").trim() }),
      clear: "accountCode"
    });
  }

  function startGoogleSignIn() {
    return accountCall({
      cmd: "account_google_sign_in", ms: GOOGLE_MS, args: () => ({}),
      outside: "Google sign-in runs inside the installed Tovali app.",
      waiting: "Opening your browser for Google sign-in\u2026 finish there, then come back. Tovali is listening on this computer for the callback.",
      ok: GOOGLE_SIGNED_IN_MSG
    });
  }

  function signOut() {
    return PageBridge.invoke("account_sign_out").then((s) => {
      applyAccount(s, "Signed out. Nothing will sync from this device until you sign in again.");
    }, (e) => { accountMsg(PageBridge.errText(e)); });
  }

  function syncNow() {
    return PageBridge.invoke("account_sync_now").then((s) => {
      syncAsked = false;
      syncQueuedBefore = PageDom.num(s && s.queuedEvents);
      applyAccount(s, "Syncing in the background\u2026");
      syncAsked = true;
      setTimeout(PageRefresh.refresh, SYNC_REFRESH_MS);
    }, (e) => { accountMsg(PageBridge.errText(e)); });
  }

  function openInBrowser() { window.open(App.SIGN_IN_URL || App.SITE_URL, "_blank", "noopener"); }

  function openSignIn() {
    if (!PageBridge.appMode) return openInBrowser();
    return PageBridge.invoke("open_sign_in").then(null, openInBrowser);
  }

  function initAccount() {
    paintServiceAvailability();
    PageDom.on("accountSignInBtn", "click", () => { signInWithPassword(); });
    PageDom.on("accountMagicBtn", "click", () => { requestCode(); });
    PageDom.on("accountVerifyBtn", "click", () => { verifyCode(); });
    PageDom.on("accountGoogleBtn", "click", () => { startGoogleSignIn(); });
    PageDom.on("accountSignOutBtn", "click", () => { signOut(); });
    PageDom.on("accountSyncBtn", "click", () => { syncNow(); });
    PageDom.on("signInBtn2", "click", () => { openSignIn(); });
    PageDom.on("signInBtn", "click", () => {
      App.go("settings");
      if (!signedIn() && HAS_ACCOUNT) startGoogleSignIn();
      // Its answer is the Account card's, far down the view.
      const card = PageDom.$("accountCard");
      if (card && typeof card.scrollIntoView === "function") card.scrollIntoView({ block: "start" });
    });
  }

  App.addView("account", { init: initAccount, paint: [renderAccount] });

  Object.defineProperty(window, "ViewAccount", {
    enumerable: true,
    value: Object.freeze({ HAS_ACCOUNT, signedIn }),
  });
})();
