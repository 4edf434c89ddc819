// Technician screen sharing: nothing is captured before "Capture screen",
// nothing sent before "Send"; the image lives in page memory only.
"use strict";

const CAPTURE_MS = 20000;
const SCREEN_ASK_MS = 45000;
// The native side's own sentence for a screen question while signed out.
const SCREEN_SIGN_IN = "Sign in to Tovali first \u2014 screen AI needs your account so usage stays capped. Nothing was sent.";

function screenSet(event) {
  state.tech.screen = TT.screenTransition(state.tech.screen, event);
  return state.tech.screen;
}

function screenReset(message) {
  state.tech.screenImage = null;
  techStop(false);
  if (message) techStatus(message);
}

// The dialog shows from the consent to the preview; the preview and its
// Send button once a capture is in.
function paintScreen() {
  const t = state.tech;
  const preview = t.screen === "preview";
  show($("techScreenModal"), t.screen === "consent" || t.screen === "capturing" || preview);
  show($("techScreenPreviewWrap"), preview);
  show($("techScreenCapture"), !preview);
  show($("techScreenSend"), preview);
  const img = $("techScreenPreview");
  if (img && t.screenImage && img.getAttribute("src") !== t.screenImage) img.src = t.screenImage;
  if (img && !t.screenImage && img.hasAttribute("src")) img.removeAttribute("src");
  setText("techScreenNote", t.screenNote);
  const btn = $("techScreenCapture");
  if (btn) {
    btn.disabled = t.capturing;
    setText("techScreenCapture", t.capturing ? "Capturing\u2026" : "Capture screen");
  }
  // A Linux desktop is captured as its whole X display: say so, rather
  // than the other systems' rule.
  if (PAGE_PLATFORM === "linux") setText("techScreenScope", "(every monitor on this X display)");
}

function screenOpen() {
  if (!appMode) {
    techSay("Screen sharing runs inside the installed Tovali app. Nothing was captured.");
    return;
  }
  if (!HAS_AI) {
    techSay("Screen questions need an AI service that this build of Tovali does not have. Nothing was captured.");
    return;
  }
  if (state.tech.screen !== "off") return Promise.resolve();
  // Signed out, a screenshot could only be refused after it was taken: the
  // account is read fresh and the flow stops before the consent dialog.
  return invoke("get_account_status").then((status) => {
    return status && typeof status === "object" ? !!status.signedIn : signedIn();
  }, () => signedIn()).then((isIn) => {
    if (!isIn) {
      techSay(SCREEN_SIGN_IN);
      return;
    }
    if (state.tech.screen !== "off") return;
    screenSet("request");
    screenReset();
    const cap = $("techScreenCapture");
    if (cap) cap.focus();
  });
}

function screenCapture() {
  if (state.tech.screen !== "consent") return Promise.resolve();
  screenSet("approve");
  state.tech.capturing = true;
  techStop(true);
  return invokeTimeout("capture_screen", CAPTURE_MS, { consent: true }).then((shot) => {
    // A capture that ends after a cancel is dropped unseen.
    if (!TT.screenCanCapture(state.tech.screen)) return;
    state.tech.screenImage = shot && typeof shot.imageDataUrl === "string" ? shot.imageDataUrl : null;
    state.tech.screenNote = String(shot && shot.note ? shot.note : "") + " Check it, then Send or Cancel. Nothing has been sent yet.";
    screenSet("captured");
    techStop(false);
  }, (e) => {
    if (!TT.screenCanCapture(state.tech.screen)) return;
    screenSet("error");
    state.tech.screen = "off";
    screenReset();
    techSay(techErr(e));
  }).then(() => {
    state.tech.capturing = false;
    render("technician");
  });
}

function screenSend() {
  if (state.tech.screen !== "preview" || !state.tech.screenImage) return Promise.resolve();
  screenSet("send");
  const input = $("techInput");
  let q = input ? input.value.trim() : "";
  if (!q) q = "What is this on my screen and what should I do next?";
  techStop(true);
  techStatus("Tovali AI is reading your screenshot\u2026");
  techAdd(esc("\ud83d\udcf7 " + q), "user");
  const image = state.tech.screenImage;
  // After a cancel the dialog has been reset already; a late reply is dropped.
  let late = false;
  return invokeTimeout("screen_ask", SCREEN_ASK_MS, { question: q, imageDataUrl: image, consent: true }).then((answer) => {
    if (!TT.screenCanSend(state.tech.screen)) { late = true; return; }
    screenSet("done");
    const text = answer === null || answer === undefined ? "" : String(answer);
    remember("user", "[screenshot] " + q);
    remember("tovali", text);
    techAdd(answerHtml(text), "tovali ai");
    if (input) input.value = "";
  }, (e) => {
    if (!TT.screenCanSend(state.tech.screen)) { late = true; return; }
    screenSet("error");
    techSay(techErr(e));
  }).then(() => {
    if (late) return;
    state.tech.screen = "off";
    screenReset("Screenshot deleted from this device. Tovali does not store it.");
  });
}

function screenCancel() {
  const before = state.tech.screen;
  screenSet("cancel");
  state.tech.screen = "off";
  if (appMode) invoke("cancel_technician").then(null, () => {});
  screenReset(before === "preview" || before === "sending"
    ? "Cancelled \u2014 screenshot deleted, nothing sent."
    : "Cancelled \u2014 nothing was captured.");
}

addView("technician", { paint: [paintScreen] });
