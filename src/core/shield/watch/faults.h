#pragma once
// A fault in one of the watcher's steps is logged and swallowed, so the
// watcher goes on.

#include <cstdio>
#include <exception>
#include <string>

namespace tovali {

inline void log_watcher_fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "tovali: watcher: %s: %s\n", what, detail.c_str());
}

// Runs `fn`; false when a fault ended it.
template <class F>
bool contained(const char* what, F&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    log_watcher_fault(what, e.what());
  } catch (...) {
    log_watcher_fault(what, "unknown fault");
  }
  return false;
}

}  // namespace tovali
