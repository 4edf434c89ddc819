// Technician chat: the question, the AI's answer or the on-device diagnosis,
// the proposed steps under it, and the chat memory kept on this computer.
(function () {
  "use strict";

  const TECH_MEMORY_KEY = "tovali-tech-memory";
  const TECH_MEMORY_KEEP = 30;
  const TECH_HISTORY_SENT = 12;
  // The native side refuses a longer history; older entries go first.
  const TECH_HISTORY_MAX_BYTES = 20000;
  const TECH_PLAN_MAX = 200;
  const DEVICE_LINE_MAX = 1800;
  const TECH_ASK_MS = 45000;
  const NOTE_UNAVAILABLE = "AI technician unavailable \u2014 on-device diagnosis:";
  const NOTE_SIGN_IN = "Sign in for the full AI technician \u2014 on-device diagnosis for now:";
  const NOTE_NOT_SET_UP = "AI answers need an AI service that this build of Tovali does not have \u2014 on-device diagnosis:";
  const TECH_NOTES = { preview: "", sign_in: NOTE_SIGN_IN, not_set_up: NOTE_NOT_SET_UP, unavailable: NOTE_UNAVAILABLE };

  App.state.tech.history = loadTechMemory();

  function loadTechMemory() {
    try {
      const v = JSON.parse(window.localStorage.getItem(TECH_MEMORY_KEY));
      return Array.isArray(v) ? v : [];
    } catch (e) {
      return [];
    }
  }

  function saveTechMemory() {
    App.state.tech.history = App.state.tech.history.slice(-TECH_MEMORY_KEEP);
    try {
      window.localStorage.setItem(TECH_MEMORY_KEY, JSON.stringify(App.state.tech.history));
    } catch (e) { /* the chat goes on from page memory */ }
  }

  function remember(role, text, intent) {
    const entry = { role: role, text: text };
    if (intent !== undefined) entry.intent = intent;
    App.state.tech.history.push(entry);
  }

  function answerHtml(text) { return PageDom.esc(text).replace(/\r?\n/g, "<br>"); }

  // A message of the chat: { html, cls, steps (the buttons under it, once
  // offered), plan }. The same answer twice in a row is shown once.
  function techAdd(html, cls) {
    if (!PageDom.$("techChat")) return null;
    cls = cls || "tovali";
    const chat = App.state.tech.chat;
    const last = chat[chat.length - 1];
    if (html === App.state.tech.lastHtml && cls !== "user" && last) {
      techReveal(bubbleOf(last));
      return last;
    }
    App.state.tech.lastHtml = html;
    const msg = { html: html, cls: cls, steps: null, plan: "" };
    chat.push(msg);
    App.render("technician");
    techReveal(bubbleOf(msg));
    return msg;
  }

  // What the chat has drawn: each message's bubble, its row of buttons, and
  // the step of each button. Messages are only ever added, so a paint draws
  // the new ones and the rows offered since.
  const chatDrawn = [];

  function bubbleOf(msg) {
    for (let i = chatDrawn.length - 1; i >= 0; i--) if (chatDrawn[i].msg === msg) return chatDrawn[i].bubble;
    return null;
  }

  function stepsRow(msg) {
    const row = document.createElement("div");
    row.className = "row tech-actions";
    const buttons = msg.steps.map((step) => {
      const id = String(step.actionId);
      const b = document.createElement("button");
      b.type = "button";
      b.className = "btn btn-small";
      b.textContent = step.label || ViewTechnician.actionLabel(id);
      b.addEventListener("click", () => { ViewTechnician.runTechAction(id, msg.plan, ViewTechnician.paramText(step.param), step); });
      row.appendChild(b);
      return [b, step];
    });
    return { row: row, buttons: buttons };
  }

  function paintChat() {
    const box = PageDom.$("techChat");
    if (!box) return;
    const chat = App.state.tech.chat;
    for (let i = chatDrawn.length; i < chat.length; i++) {
      const empty = PageDom.$("techEmpty");
      if (empty && empty.parentNode) empty.parentNode.removeChild(empty);
      const bubble = document.createElement("div");
      bubble.className = "tech-msg tech-bubble " + chat[i].cls;
      bubble.innerHTML = chat[i].html;
      box.appendChild(bubble);
      chatDrawn.push({ msg: chat[i], bubble: bubble, buttons: null });
    }
    const busy = Object.keys(App.state.tech.inFlight).map((k) => { return App.state.tech.inFlight[k]; });
    chatDrawn.forEach((d) => {
      if (d.msg.steps && !d.buttons) {
        const drawn = stepsRow(d.msg);
        d.bubble.appendChild(drawn.row);
        d.buttons = drawn.buttons;
      }
      if (!d.buttons) return;
      d.buttons.forEach((pair) => { pair[0].disabled = busy.indexOf(pair[1]) >= 0; });
    });
  }

  // The composer stays stuck to the bottom of the window, so "into view"
  // means above it: the newest message ends just over the composer's top,
  // or starts at the top of the window when it is taller than the room.
  // The chat scrolls inside the view where the window is tall enough for
  // that; otherwise the window scrolls, above the sticky composer.
  function techReveal(el) {
    if (!el || typeof el.getBoundingClientRect !== "function") return;
    const r = el.getBoundingClientRect();
    if (!r.width && !r.height) return;  // the view is not showing
    const chat = PageDom.$("techChat");
    const inner = chat && chat.scrollHeight > chat.clientHeight && getComputedStyle(chat).overflowY === "auto";
    let top = 8, bottom = window.innerHeight;
    if (inner) {
      const c = chat.getBoundingClientRect();
      top = Math.max(0, c.top);
      bottom = Math.min(bottom, c.bottom);
    } else {
      const composer = document.querySelector(".tech-composer");
      if (composer) bottom = Math.min(bottom, composer.getBoundingClientRect().top);
      bottom -= 8;
    }
    let delta = 0;
    if (r.bottom - r.top > bottom - top || r.top < top) delta = r.top - top;
    else if (r.bottom > bottom) delta = r.bottom - bottom;
    if (!delta) return;
    if (inner) chat.scrollTop += delta;
    else window.scrollBy(0, delta);
  }

  function techSay(text) { return techAdd(PageDom.esc(text)); }

  // The newest entries before the question, as the backend reads them.
  function aiHistory() {
    const rows = App.state.tech.history.slice(-TECH_HISTORY_SENT).map((e) => {
      return { role: e && e.role === "user" ? "user" : "assistant", text: e && e.text !== undefined && e.text !== null ? String(e.text) : "" };
    });
    while (rows.length && utf8Bytes(JSON.stringify(rows)) > TECH_HISTORY_MAX_BYTES) rows.shift();
    return rows;
  }

  function utf8Bytes(s) {
    if (typeof TextEncoder !== "undefined") return new TextEncoder().encode(s).length;
    return unescape(encodeURIComponent(s)).length;
  }

  function deviceSummaryText() {
    const d = App.state.tech.device;
    if (!d) return "";
    const displays = PageDom.list(d.displays).map((x) => {
      return PageDom.num(x && x.width) + "x" + PageDom.num(x && x.height) + "@" + PageDom.num(x && x.refreshHz) + "Hz (supported: " +
        PageDom.list(x && x.supportedRefreshHz).join("/") + "Hz)";
    });
    const line = "OS: " + (d.osVersion || d.os || "") +
      " | CPU: " + (d.cpuModel || "unknown") +
      " | RAM: " + ViewTechnician.gb(PageDom.num(d.ramTotalMb)) + " GB" +
      " | Disk free: " + ViewTechnician.gb(PageDom.num(d.diskFreeMb)) + " GB" +
      " | GPU: " + (d.gpuModel || "unknown") +
      " | Displays: " + (displays.length ? displays.join("; ") : "unknown") +
      " | Power: " + (d.powerPlan || "unknown") +
      " | Adaptations: " + PageDom.list(d.adaptations).join(" ");
    return line.slice(0, DEVICE_LINE_MAX);
  }

  // `own`, for a question complete in itself (the Check view's "Explain with
  // AI"): without an AI answer it is not diagnosed as a computer problem, nor
  // continued from a topic of the memory; `own(reason)` says why instead, the
  // reason being "preview", "sign_in", "not_set_up" or "unavailable".
  function askTechnician(text, own) {
    const q = String(text === null || text === undefined ? "" : text).trim();
    if (!q) {
      ViewTechnician.techStatus("Describe the problem first.");
      return Promise.resolve();
    }
    techAdd(PageDom.esc(q), "user");
    const history = aiHistory();
    remember("user", q);
    saveTechMemory();
    const fallback = (reason) => {
      if (!own) return localReply(q, TECH_NOTES[reason]);
      const said = own(reason);
      remember("tovali", said);
      saveTechMemory();
      techSay(said);
      return Promise.resolve();
    };
    if (!PageBridge.appMode) return fallback("preview");
    ViewTechnician.techStatus("Tovali is thinking\u2026");
    return PageBridge.invokeTimeout("technician_ask", TECH_ASK_MS, {
      question: q,
      historyJson: JSON.stringify(history),
      deviceSummary: deviceSummaryText()
    }).then((reply) => {
      ViewTechnician.techStatus("");
      const answer = reply && typeof reply === "object" ? reply.answer : null;
      if (typeof answer !== "string" || answer === "") return fallback("unavailable");
      remember("tovali", answer);
      saveTechMemory();
      const msg = techAdd(answerHtml(answer), "tovali ai");
      let steps;
      try {
        steps = aiSteps(reply.toolCalls);
      } catch (e) {
        // An explanation already shown needs no diagnosis after it.
        return own ? undefined : localReply(q, NOTE_UNAVAILABLE);
      }
      const plan = ViewTechnician.TT.planToolRequest(q, ViewTechnician.PAGE_PLATFORM);
      if (plan && plan.steps) steps = steps.concat(plan.steps);
      offerTechSteps(msg, steps, answer);
    }, (e) => {
      ViewTechnician.techStatus("");
      const code = ViewTechnician.techErr(e);
      return fallback(code.indexOf("AI_NOT_SET_UP") >= 0 ? "not_set_up"
        : code.indexOf("AI_NOT_SIGNED_IN") >= 0 ? "sign_in" : "unavailable");
    });
  }

  function aiSteps(calls) {
    if (calls === undefined || calls === null) return [];
    if (!Array.isArray(calls)) throw new Error("toolCalls is not a list");
    return calls.map((c) => {
      const id = String(c && c.actionId);
      const param = ViewTechnician.paramText(c && c.param);
      const step = { actionId: id, label: ViewTechnician.withParam(ViewTechnician.actionLabel(id), param) };
      if (param !== null) step.param = param;
      return step;
    });
  }

  function localReply(q, note) {
    const needsSnapshot = PageBridge.appMode && !App.state.tech.snapshot &&
      (App.state.tech.mode === "diagnostic" || App.state.tech.mode === "automatic" || App.state.tech.mode === "autopilot");
    return (needsSnapshot ? ViewTechPanels.runDiagnostic() : Promise.resolve(null)).then(() => {
      const d = ViewTechnician.TT.diagnose(q, App.state.tech.snapshot, App.state.tech.history);
      remember("tovali", d.reply, d.intent);
      saveTechMemory();
      const noteHtml = note ? '<p class="small muted">' + PageDom.esc(note) + "</p>" : "";
      const showSteps = App.state.tech.mode === "guided" || App.state.tech.mode === "automatic" || App.state.tech.mode === "autopilot";
      let html = noteHtml + "<p>" + PageDom.esc(d.reply) + "</p>" +
        ViewTechnician.listHtml("Possible causes (hypotheses, not confirmed)", d.causes) +
        ViewTechnician.listHtml("Checks", d.checks) +
        (showSteps ? ViewTechnician.listHtml("Guided steps", d.steps) : "") +
        "<p><strong>Question:</strong> " + PageDom.esc(d.followUp) + "</p>";
      const plan = ViewTechnician.TT.planToolRequest(q, ViewTechnician.PAGE_PLATFORM);
      if (plan && plan.summary && !d.intent) html = noteHtml + "<p>" + PageDom.esc(plan.summary) + "</p>";
      else if (plan && plan.kind === "open_app_refused") html += "<p>" + PageDom.esc(plan.summary) + "</p>";
      const msg = techAdd(html);
      let steps = d.actions.map((id) => { return { actionId: id, label: ViewTechnician.actionLabel(id) }; });
      if (plan && plan.steps) steps = steps.concat(plan.steps);
      offerTechSteps(msg, steps, d.reply);
    });
  }

  // The proposed steps under a message, as buttons.
  function offerTechSteps(msg, steps, planText) {
    const unique = ViewTechnician.TT.dedupeActions(steps || []);
    if (!msg || !unique.length || App.state.tech.mode === "conversation") return;
    // A reply shown once for two identical answers keeps one row of buttons.
    if (msg.steps) return;
    // A copy of each: the button of one message is not the button of another.
    msg.steps = unique.map((s) => { return s && typeof s === "object" ? Object.assign({}, s) : { actionId: s }; });
    msg.plan = String(planText || "").slice(0, TECH_PLAN_MAX);
    App.render("technician");
    if (msg === App.state.tech.chat[App.state.tech.chat.length - 1]) techReveal(bubbleOf(msg));
  }

  function clearTechMemory() {
    App.state.tech.history = [];
    saveTechMemory();
    ViewTechPanels.deviceMsg("Chat memory cleared from this computer.");
  }

  App.addView("technician", { paint: [paintChat] });

  Object.defineProperty(window, "ViewTechChat", {
    enumerable: true,
    value: Object.freeze({ saveTechMemory, remember, answerHtml, techAdd, techSay, askTechnician, clearTechMemory }),
  });
})();
