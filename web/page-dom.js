// The helpers every view paints with: element look-ups, escaping, times,
// writes that leave unchanged text and markup in place, and the scrolls
// that bring an answer into sight.
(function () {
  "use strict";

  function $(id) { return document.getElementById(id); }

  const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  const NEEDS_ESCAPE = /[&<>"']/;

  function esc(s) {
    if (s === null || s === undefined) return "";
    const text = String(s);
    // Most names and paths hold none of the five; they pass untouched.
    if (!NEEDS_ESCAPE.test(text)) return text;
    return text.replace(/[&<>"']/g, (c) => { return ESCAPES[c]; });
  }

  // One formatter for every card: the default locale's date, then time,
  // as toLocaleString() gives them, without building a formatter per call.
  // Made on the first time shown: it loads the locale's calendar data, which
  // a Home without any card never needs.
  let timeFormat;

  function timeFormatter() {
    if (timeFormat !== undefined) return timeFormat;
    try {
      timeFormat = new Intl.DateTimeFormat(undefined, {
        year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric"
      });
    } catch (e) {
      timeFormat = null;
    }
    return timeFormat;
  }

  // The same time stamps come back on every refresh; formatting is the
  // costliest part of a card, so each one is formatted once.
  const timeCache = new Map();
  const TIME_CACHE_MAX = 4096;

  function fmtTime(secs) {
    if (!secs) return "";
    const known = timeCache.get(secs);
    if (known !== undefined) return known;
    let out = "";
    try {
      const d = new Date(Number(secs) * 1000);
      const format = timeFormatter();
      if (!isNaN(d.getTime())) out = format ? format.format(d) : d.toLocaleString();
    } catch (e) {
      out = "";
    }
    if (timeCache.size >= TIME_CACHE_MAX) timeCache.clear();
    timeCache.set(secs, out);
    return out;
  }

  // Scores and counts go into markup as numbers only.
  function num(v) { return typeof v === "number" && isFinite(v) ? v : 0; }
  function list(v) { return Array.isArray(v) ? v : []; }

  function setText(id, text) {
    const el = $(id);
    if (el && el.textContent !== text) el.textContent = text;
  }

  // Rebuilding a list that did not change would cost a parse and drop the
  // user's focus on every 15 s tick, so unchanged markup is left in place.
  function setHtml(el, html) {
    if (el && el.__html !== html) {
      el.innerHTML = html;
      el.__html = html;
    }
  }

  function fieldValue(id) {
    const el = $(id);
    return el ? el.value : "";
  }

  function setField(id, value) {
    const el = $(id);
    if (el) el.value = value;
  }

  function show(el, visible) {
    if (el) el.classList.toggle("hidden", !visible);
  }

  function on(id, type, fn) {
    const el = $(id);
    if (el) el.addEventListener(type, fn);
  }

  // Cards far from the window skip the layout of their contents
  // (content-visibility), and the browser lays out the ones a jump brings
  // into sight only a frame after it: they would show empty for that frame.
  // The page's own jumps (a view's own button again, a message brought into
  // sight) land at or near the top of a view, so the first cards of each of
  // its lists are laid out for the frames around one. A view that opens
  // lays out what it shows at once: no section, just the scroll.
  function jumpWithin(section, scroll) {
    if (!section || typeof requestAnimationFrame !== "function") {
      scroll();
      return;
    }
    const jump = (section.__jump || 0) + 1;
    section.__jump = jump;
    section.classList.add("jumping");
    scroll();
    requestAnimationFrame(() => {
      requestAnimationFrame(() => { if (section.__jump === jump) section.classList.remove("jumping"); });
    });
  }

  // A message that answers a click is brought into sight when the click was
  // far from it (a card low in a long list). `near`, the control or the item
  // it speaks of, stays in sight with it.
  function revealMsg(id, near) {
    const el = $(id);
    if (!el || !el.textContent) return;
    revealTogether(el, near);
  }

  // Already well inside the window: left where it is. Alone, to the middle,
  // not against an edge where it is easily missed; with `near`, the least
  // scroll that shows both, or `near` at the top when both cannot fit.
  function revealTogether(el, near) {
    if (typeof el.getBoundingClientRect !== "function" || typeof el.scrollIntoView !== "function") return;
    const r = el.getBoundingClientRect();
    const n = near && near.getBoundingClientRect ? near.getBoundingClientRect() : r;
    const margin = Math.min(80, window.innerHeight / 6);
    const top = Math.min(r.top, n.top), bottom = Math.max(r.bottom, n.bottom);
    if (top >= margin && bottom <= window.innerHeight - margin) return;
    const section = el.closest(".view");
    if (n === r) {
      jumpWithin(section, () => { el.scrollIntoView({ block: "center" }); });
      return;
    }
    const by = top < margin || bottom - top > window.innerHeight - 2 * margin ? top - margin
      : bottom - (window.innerHeight - margin);
    jumpWithin(section, () => { window.scrollBy(0, by); });
  }

  Object.defineProperty(window, "PageDom", {
    enumerable: true,
    value: Object.freeze({
      $, esc, fmtTime, num, list, setText, setHtml, fieldValue, setField, show, on, jumpWithin, revealMsg,
      revealTogether,
    }),
  });
})();
