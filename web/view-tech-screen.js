// Technician screen sharing: nothing is captured before "Capture screen",
// nothing sent before "Send"; the image lives in page memory only.
(function () {
  "use strict";

  const CAPTURE_MS = 20000;
  const SCREEN_ASK_MS = 45000;
  // The native side's own sentence for a screen question while signed out.
  const SCREEN_SIGN_IN = "Sign in to Tovali first \u2014 screen AI needs your account so usage stays capped. Nothing was sent.";

  function screenSet(event) {
    App.state.tech.screen = ViewTechnician.TT.screenTransition(App.state.tech.screen, event);
    return App.state.tech.screen;
  }

  function screenReset(message) {
    App.state.tech.screenImage = null;
    ViewTechnician.techStop(false);
    if (message) ViewTechnician.techStatus(message);
  }

  // The dialog shows from the consent to the preview; the preview and its
  // Send button once a capture is in.
  function paintScreen() {
    const t = App.state.tech;
    const preview = t.screen === "preview";
    PageDom.show(PageDom.$("techScreenModal"), t.screen === "consent" || t.screen === "capturing" || preview);
    PageDom.show(PageDom.$("techScreenPreviewWrap"), preview);
    PageDom.show(PageDom.$("techScreenCapture"), !preview);
    PageDom.show(PageDom.$("techScreenSend"), preview);
    const img = PageDom.$("techScreenPreview");
    if (img && t.screenImage && img.getAttribute("src") !== t.screenImage) img.src = t.screenImage;
    if (img && !t.screenImage && img.hasAttribute("src")) img.removeAttribute("src");
    PageDom.setText("techScreenNote", t.screenNote);
    const btn = PageDom.$("techScreenCapture");
    if (btn) {
      btn.disabled = t.capturing;
      PageDom.setText("techScreenCapture", t.capturing ? "Capturing\u2026" : "Capture screen");
    }
    // A Linux desktop is captured as its whole X display: say so, rather
    // than the other systems' rule.
    if (ViewTechnician.PAGE_PLATFORM === "linux") PageDom.setText("techScreenScope", "(every monitor on this X display)");
  }

  function screenOpen() {
    if (!PageBridge.appMode) {
      ViewTechChat.techSay("Screen sharing runs inside the installed Tovali app. Nothing was captured.");
      return;
    }
    if (!App.HAS_AI) {
      ViewTechChat.techSay("Screen questions need an AI service that this build of Tovali does not have. Nothing was captured.");
      return;
    }
    if (App.state.tech.screen !== "off") return Promise.resolve();
    // Signed out, a screenshot could only be refused after it was taken: the
    // account is read fresh and the flow stops before the consent dialog.
    return PageBridge.invoke("get_account_status").then((status) => {
      return status && typeof status === "object" ? !!status.signedIn : ViewAccount.signedIn();
    }, () => ViewAccount.signedIn()).then((isIn) => {
      if (!isIn) {
        ViewTechChat.techSay(SCREEN_SIGN_IN);
        return;
      }
      if (App.state.tech.screen !== "off") return;
      screenSet("request");
      screenReset();
      const cap = PageDom.$("techScreenCapture");
      if (cap) cap.focus();
    });
  }

  function screenCapture() {
    if (App.state.tech.screen !== "consent") return Promise.resolve();
    screenSet("approve");
    App.state.tech.capturing = true;
    ViewTechnician.techStop(true);
    return PageBridge.invokeTimeout("capture_screen", CAPTURE_MS, { consent: true }).then((shot) => {
      // A capture that ends after a cancel is dropped unseen.
      if (!ViewTechnician.TT.screenCanCapture(App.state.tech.screen)) return;
      App.state.tech.screenImage = shot && typeof shot.imageDataUrl === "string" ? shot.imageDataUrl : null;
      App.state.tech.screenNote = String(shot && shot.note ? shot.note : "") + " Check it, then Send or Cancel. Nothing has been sent yet.";
      screenSet("captured");
      ViewTechnician.techStop(false);
    }, (e) => {
      if (!ViewTechnician.TT.screenCanCapture(App.state.tech.screen)) return;
      screenSet("error");
      App.state.tech.screen = "off";
      screenReset();
      ViewTechChat.techSay(ViewTechnician.techErr(e));
    }).then(() => {
      App.state.tech.capturing = false;
      App.render("technician");
    });
  }

  function screenSend() {
    if (App.state.tech.screen !== "preview" || !App.state.tech.screenImage) return Promise.resolve();
    screenSet("send");
    const input = PageDom.$("techInput");
    let q = input ? input.value.trim() : "";
    if (!q) q = "What is this on my screen and what should I do next?";
    ViewTechnician.techStop(true);
    ViewTechnician.techStatus("Tovali AI is reading your screenshot\u2026");
    ViewTechChat.techAdd(PageDom.esc("\ud83d\udcf7 " + q), "user");
    const image = App.state.tech.screenImage;
    // After a cancel the dialog has been reset already; a late reply is dropped.
    let late = false;
    return PageBridge.invokeTimeout("screen_ask", SCREEN_ASK_MS, { question: q, imageDataUrl: image, consent: true }).then((answer) => {
      if (!ViewTechnician.TT.screenCanSend(App.state.tech.screen)) { late = true; return; }
      screenSet("done");
      const text = answer === null || answer === undefined ? "" : String(answer);
      ViewTechChat.remember("user", "[screenshot] " + q);
      ViewTechChat.remember("tovali", text);
      ViewTechChat.techAdd(ViewTechChat.answerHtml(text), "tovali ai");
      if (input) input.value = "";
    }, (e) => {
      if (!ViewTechnician.TT.screenCanSend(App.state.tech.screen)) { late = true; return; }
      screenSet("error");
      ViewTechChat.techSay(ViewTechnician.techErr(e));
    }).then(() => {
      if (late) return;
      App.state.tech.screen = "off";
      screenReset("Screenshot deleted from this device. Tovali does not store it.");
    });
  }

  function screenCancel() {
    const before = App.state.tech.screen;
    screenSet("cancel");
    App.state.tech.screen = "off";
    if (PageBridge.appMode) PageBridge.invoke("cancel_technician").then(null, () => {});
    screenReset(before === "preview" || before === "sending"
      ? "Cancelled \u2014 screenshot deleted, nothing sent."
      : "Cancelled \u2014 nothing was captured.");
  }

  App.addView("technician", { paint: [paintScreen] });

  Object.defineProperty(window, "ViewTechScreen", {
    enumerable: true,
    value: Object.freeze({ screenReset, screenOpen, screenCapture, screenSend, screenCancel }),
  });
})();
