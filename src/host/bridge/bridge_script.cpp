/*
 * Holds the script that links a page to the native side, with the hash that lets it run under the
 * page's policy. Each call travels as JSON with the command, its arguments and a page id made once
 * per load. The event stream is opened with the same id, which ties a page's stream to its
 * listeners. The two constants must change together.
 */
#include "host/bridge/bridge_script.h"

namespace tovali::bridge {

namespace {
// `listen` stores the callback before it sends the request, so an event that arrives ahead of the
// reply still finds it; a refused request removes it again. `unlisten` drops the callback first
// and ignores a failed call, and `deliver` skips ids it doesn't know, so late messages do no harm.
// An exception in a callback is thrown again from a timer, which keeps it out of the delivery.
// Handler ids start at 1 on every load.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  var w = window;
  var handlers = w.webkit && w.webkit.messageHandlers;
  var native = handlers && handlers.tovali;
  var page = w.crypto && w.crypto.randomUUID ? w.crypto.randomUUID() : String(Date.now()) + String(Math.random()).slice(2);
  var listeners = new Map();
  var nextHandler = 1;
  var stream = null;
  var NO_ANSWER = "The Tovali app did not answer.";

  function call(cmd, args) {
    var body = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, page: page });
    var sent;
    if (native) {
      sent = native.postMessage(body).then(function (text) { return JSON.parse(text); });
    } else {
      sent = fetch("/__ipc", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: body,
        credentials: "same-origin",
        cache: "no-store"
      }).then(function (r) { return r.json(); });
    }
    return sent.then(function (reply) {
      if (reply && reply.ok === true) return reply.value;
      return Promise.reject(reply && typeof reply.error === "string" ? reply.error : NO_ANSWER);
    }, function () {
      return Promise.reject(NO_ANSWER);
    });
  }

  function deliver(msg) {
    var cb = msg && listeners.get(msg.id);
    if (!cb) return;
    try {
      cb({ event: msg.event, id: msg.id, payload: msg.payload === undefined ? null : msg.payload });
    } catch (e) {
      setTimeout(function () { throw e; }, 0);
    }
  }

  function openStream() {
    if (native || stream || typeof EventSource !== "function") return;
    stream = new EventSource("/__events?page=" + encodeURIComponent(page));
    stream.onmessage = function (e) {
      try { deliver(JSON.parse(e.data)); } catch (err) { /* a malformed frame carries nothing */ }
    };
  }

  function listen(event, cb) {
    if (typeof cb !== "function") return Promise.reject("The event handler must be a function.");
    var handler = nextHandler++;
    listeners.set(handler, cb);
    openStream();
    return call("plugin:event|listen", { event: String(event), handler: handler }).then(function () {
      return function unlisten() {
        listeners.delete(handler);
        return call("plugin:event|unlisten", { event: String(event), eventId: handler }).catch(function () {});
      };
    }, function (err) {
      listeners.delete(handler);
      return Promise.reject(err);
    });
  }

  function open(options) {
    return call("plugin:dialog|open", { options: options === undefined || options === null ? {} : options });
  }

  var api = Object.freeze({
    invoke: call,
    event: Object.freeze({ listen: listen }),
    dialog: Object.freeze({ open: open })
  });
  Object.defineProperty(w, "__TOVALI_HOST__", { value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(w, "__TOVALI_EVENT__", { value: deliver, writable: false, configurable: false, enumerable: false });
})();)JS";
// Covers every byte between the raw string's delimiters, spaces and line breaks included, so even
// a comment added to the script changes it. With a stale value the browser blocks the inline
// script. The single quotes belong to the policy syntax.
constexpr std::string_view kScriptHash = "'sha256-wgxBrltbXKW8vEqrCxUL+pzzzPtnR59Q0hPUD4jFERg='";

}  // namespace

std::string_view bridge_script() { return kScript; }

std::string_view bridge_script_hash() { return kScriptHash; }

}  // namespace tovali::bridge
