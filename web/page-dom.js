// The helpers every view paints with: element look-ups, escaping, times,
// and writes that leave unchanged text and markup in place.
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

function show(el, visible) {
  if (el) el.classList.toggle("hidden", !visible);
}

function on(id, type, fn) {
  const el = $(id);
  if (el) el.addEventListener(type, fn);
}
