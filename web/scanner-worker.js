// Message checks off the page's main thread. The page starts this worker
// (TovaliScanner.scoreTextAsync) and posts { id, text }; the worker loads
// the same rule set and scorer the page loads and answers { id, result }
// with exactly what scoreText gives, or { id, error } when the check threw.
// A long paste then costs the worker time, never the page's input handling.
importScripts("rule-reader.js", "rule-tables.js", "rule-engine.js", "rules.js", "rule-tables-saved.js", "link-text.js", "link-checks.js", "scanner.js");

// The rule set's tables are built at the first check; the page starts the
// worker as the Check view is about to open, so that is now, before the
// user's first check comes.
try {
  self.TovaliScanner.scoreText("");
} catch (e) { /* the first real check reports what broke */ }

self.onmessage = (e) => {
  const msg = e.data || {};
  let reply;
  try {
    reply = { id: msg.id, result: self.TovaliScanner.scoreText(msg.text) };
  } catch (err) {
    reply = { id: msg.id, error: String(err && err.message ? err.message : err) };
  }
  self.postMessage(reply);
};
