// Technician screen sharing: nothing is captured before "Capture screen",
// nothing sent before "Send"; the image lives in page memory only.
"use strict";

const CAPTURE_MS = 20000;
const SCREEN_ASK_MS = 45000;

function screenSet(event) {
  state.tech.screen = TT.screenTransition(state.tech.screen, event);
  return state.tech.screen;
}

function screenReset(message) {
  state.tech.screenImage = null;
  const img = $("techScreenPreview");
  if (img) img.removeAttribute("src");
  show($("techScreenPreviewWrap"), false);
  show($("techScreenSend"), false);
  show($("techScreenCapture"), true);
  show($("techScreenModal"), false);
  techStop(false);
  if (message) techStatus(message);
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
  if (state.tech.screen !== "off") return;
  screenSet("request");
  screenReset();
  show($("techScreenModal"), true);
  const cap = $("techScreenCapture");
  if (cap) cap.focus();
}

function screenCapture() {
  if (state.tech.screen !== "consent") return Promise.resolve();
  screenSet("approve");
  const btn = $("techScreenCapture");
  if (btn) {
    btn.disabled = true;
    btn.textContent = "Capturing\u2026";
  }
  techStop(true);
  return invokeTimeout("capture_screen", CAPTURE_MS, { consent: true }).then((shot) => {
    // A capture that ends after a cancel is dropped unseen.
    if (!TT.screenCanCapture(state.tech.screen)) return;
    state.tech.screenImage = shot && typeof shot.imageDataUrl === "string" ? shot.imageDataUrl : null;
    screenSet("captured");
    const img = $("techScreenPreview");
    if (img && state.tech.screenImage) img.src = state.tech.screenImage;
    setText("techScreenNote", String(shot && shot.note ? shot.note : "") + " Check it, then Send or Cancel. Nothing has been sent yet.");
    show($("techScreenPreviewWrap"), true);
    show($("techScreenCapture"), false);
    show($("techScreenSend"), true);
    techStop(false);
  }, (e) => {
    if (!TT.screenCanCapture(state.tech.screen)) return;
    screenSet("error");
    state.tech.screen = "off";
    screenReset();
    techSay(techErr(e));
  }).then(() => {
    if (btn) {
      btn.disabled = false;
      btn.textContent = "Capture screen";
    }
  });
}

function screenSend() {
  if (state.tech.screen !== "preview" || !state.tech.screenImage) return Promise.resolve();
  screenSet("send");
  const input = $("techInput");
  let q = input ? input.value.trim() : "";
  if (!q) q = "What is this on my screen and what should I do next?";
  show($("techScreenModal"), false);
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
