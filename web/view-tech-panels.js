// Technician view, second half: screen sharing and the Device panel.
"use strict";

// ---- screen share: nothing is captured before "Capture screen", nothing
// sent before "Send"; the image lives in page memory only.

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

// ---- Device panel

function deviceMsg(text) { setText("techDeviceMsg", text); }

const TECH_PANELS = [["techSystemBtn", "techSystemPanel"], ["techLogBtn", "techLogPanel"], ["techDeviceBtn", "techDevicePanel"]];

// One fold-out panel at a time: with two or three open, a short window
// would leave the chat no room.
function showTechPanel(id, open) {
  TECH_PANELS.forEach((pair) => {
    const panel = $(pair[1]);
    const btn = $(pair[0]);
    const shown = open && pair[1] === id;
    if (!panel || (pair[1] !== id && !open)) return;
    show(panel, shown);
    if (btn) btn.setAttribute("aria-expanded", shown ? "true" : "false");
  });
}

function loadDeviceProfile(firstRun) {
  if (!appMode) {
    renderDeviceProfile();
    return Promise.resolve();
  }
  return invoke("get_device_profile").then((p) => {
    state.tech.device = p && typeof p === "object" ? p : null;
    renderDeviceProfile();
    if (!state.tech.device && firstRun) showTechPanel("techDevicePanel", true);
  }, () => {
    renderDeviceProfile();
  });
}

// "60, 144Hz", or a sentence when the display reported none.
function ratesText(rates) { return rates.length ? rates.map(num).join(", ") + "Hz" : "none reported"; }

function renderDeviceProfile() {
  const el = $("techDevice");
  if (!el) return;
  const d = state.tech.device;
  if (!d) {
    setHtml(el, '<p class="empty">No device profile yet. Build one so Tovali adapts to this computer \u2014 stored only here, no serials or files, delete anytime.</p>');
    return;
  }
  const displays = list(d.displays).map((x) => {
    return esc(x && x.name ? x.name : "Display") + ": " + num(x && x.width) + "x" + num(x && x.height) + " at " +
      num(x && x.refreshHz) + "Hz (supported: " + ratesText(list(x && x.supportedRefreshHz)) + ")";
  });
  const apps = list(d.detectedApps);
  setHtml(el, '<div class="small">' +
    "<strong>" + esc(d.osVersion || d.os || "") + "</strong> \u00b7 " + esc(d.cpuModel || "CPU unknown") + " \u00b7 " +
    gb(num(d.ramTotalMb)) + " GB RAM \u00b7 " + gb(num(d.diskFreeMb)) + " GB free<br>" +
    "GPU: " + esc(d.gpuModel || "unknown") + "<br>" +
    displays.join("<br>") + "<br>" +
    "Power: " + esc(d.powerPlan || "unknown") + "<br>" +
    "Apps Tovali can open: " + (apps.length ? apps.map(esc).join(", ") : "none detected") +
    listHtml("Adapted for this computer", list(d.adaptations)) +
    '<p class="muted small">' + esc(d.privacyNote || "") + "</p></div>");
}

function buildDeviceProfile() {
  if (!appMode) {
    deviceMsg("Device profile runs inside the installed Tovali app.");
    return Promise.resolve();
  }
  if (!window.confirm("Build a local device profile? Tovali reads OS, CPU, RAM, storage, GPU, monitors (incl. supported refresh rates), audio devices, drivers, and power plan. Stored only on this computer. No serial numbers, MAC, hostname, username, or files. Delete anytime.")) {
    return Promise.resolve();
  }
  deviceMsg("Reading this computer\u2026");
  return invokeTimeout("build_device_profile", DEVICE_BUILD_MS, { consent: true }).then((p) => {
    state.tech.device = p && typeof p === "object" ? p : null;
    renderDeviceProfile();
    deviceMsg("Device profile saved locally. Tovali is now adapted to this computer.");
  }, (e) => {
    deviceMsg("Could not build profile: " + errText(e));
  });
}

function deleteDeviceProfile() {
  if (!appMode) return Promise.resolve();
  if (!window.confirm("Delete the local device profile?")) return Promise.resolve();
  return invoke("delete_device_profile").then(() => {
    state.tech.device = null;
    renderDeviceProfile();
    deviceMsg("Device profile deleted.");
  }, (e) => {
    deviceMsg("Delete failed: " + errText(e));
  });
}

function clearTechMemory() {
  state.tech.history = [];
  saveTechMemory();
  deviceMsg("Chat memory cleared from this computer.");
}

function initTechnician() {
  // A Linux desktop is captured as its whole X display: say so, rather
  // than the other systems' rule.
  if (PAGE_PLATFORM === "linux") setText("techScreenScope", "(every monitor on this X display)");
  TT = window.TovaliTechnician || null;
  if (!TT) return;
  const chips = document.querySelectorAll("#view-technician .mode-chip");
  for (let i = 0; i < chips.length; i++) {
    (function (chip) {
      chip.addEventListener("click", () => {
        const mode = chip.getAttribute("data-mode");
        if (!Object.prototype.hasOwnProperty.call(TECH_MODE_LINES, mode)) return;
        state.tech.mode = mode;
        for (let j = 0; j < chips.length; j++) {
          const active = chips[j] === chip;
          chips[j].classList.toggle("active", active);
          chips[j].setAttribute("aria-checked", active ? "true" : "false");
        }
        setText("techModeLine", TECH_MODE_LINES[mode]);
      });
    })(chips[i]);
  }
  TECH_PANELS.forEach((pair) => {
    on(pair[0], "click", () => {
      const panel = $(pair[1]);
      if (panel) showTechPanel(pair[1], panel.classList.contains("hidden"));
    });
  });
  const input = $("techInput");
  const send = () => {
    if (!input) return;
    const text = input.value;
    input.value = "";
    grow();
    askTechnician(text);
  };
  const grow = () => {
    if (!input) return;
    input.style.height = "auto";
    input.style.height = Math.min(input.scrollHeight, 160) + "px";
  };
  on("techSendBtn", "click", send);
  if (input) {
    input.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter" && !ev.shiftKey) {
        ev.preventDefault();
        send();
      }
    });
    input.addEventListener("input", grow);
  }
  const examples = document.querySelectorAll("#view-technician [data-tech-example]");
  for (let k = 0; k < examples.length; k++) {
    (function (b) {
      b.addEventListener("click", () => { askTechnician(b.getAttribute("data-tech-example")); });
    })(examples[k]);
  }
  on("techDiagBtn", "click", () => { runDiagnostic(); });
  on("techStopBtn", "click", emergencyStop);
  on("techScreenBtn", "click", screenOpen);
  on("techScreenCapture", "click", () => { screenCapture(); });
  on("techScreenSend", "click", () => { screenSend(); });
  on("techScreenCancel", "click", screenCancel);
  on("techDeviceBuild", "click", () => { buildDeviceProfile(); });
  on("techDeviceDelete", "click", () => { deleteDeviceProfile(); });
  on("techMemoryClear", "click", clearTechMemory);
  refreshTechLog();
  loadDeviceProfile(true);
}
