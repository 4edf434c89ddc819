/*
 * Builds hash sources for scripts and adds sources to a policy by splitting it into directives and
 * words, then joining them again.
 */
#include "host/bridge/csp.h"

#include <stdexcept>

#include "util/crypto.h"
#include "util/text.h"

namespace tovali::bridge {

// A SHA-256 digest has 32 bytes, which base64 turns into 44 characters; the prefix adds 8 and the
// closing quote 1, which makes 53.
std::string script_hash_source(std::string_view script) {
  auto digest = crypto::sha256(script);
  // A policy without the script's hash would block it: no page at all.
  if (!digest) throw std::runtime_error("no SHA-256 for a page script: " + crypto::library_problem());
  return "'sha256-" + base64_encode(*digest) + "'";
}

std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string>& extra) {
  std::vector<std::vector<std::string>> directives;
  std::size_t pos = 0;
  // The last directive sets `end` to the size and `pos` one past it, which ends the loop. Empty
  // parts, as after a trailing `;`, are dropped.
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = trim_ascii(policy.substr(pos, end - pos));
    if (!part.empty()) {
      std::vector<std::string> words;
      std::size_t p = 0;
      while (p < part.size()) {
        std::size_t q = part.find(' ', p);
        if (q == std::string_view::npos) q = part.size();
        if (q > p) words.emplace_back(part.substr(p, q - p));
        p = q + 1;
      }
      directives.push_back(std::move(words));
    }
    pos = end + 1;
  }
  bool found = false;
  for (auto& d : directives) {
    if (!d.empty() && d.front() == "script-src") {
      d.insert(d.end(), extra.begin(), extra.end());
      found = true;
    }
  }
  // Without `script-src` a browser falls back to `default-src`. Adding the directive ends that
  // fallback, so `'self'` is needed for the page's own script files to load.
  if (!found && !extra.empty()) {
    std::vector<std::string> d{"script-src", "'self'"};
    d.insert(d.end(), extra.begin(), extra.end());
    directives.push_back(std::move(d));
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (i) out += ' ';
      out += d[i];
    }
  }
  return out;
}

}  // namespace tovali::bridge
