#pragma once
#include <string_view>

namespace tovali::bridge {

// The one script the host injects into its pages, inline, ahead of the
// page's own scripts. It defines the frozen `window.__TOVALI_HOST__` with
// invoke(cmd, args), event.listen(name, cb) and dialog.open(options), over
// the WebKit message handler "tovali" when present and otherwise over
// POST /__ipc and the /__events stream of the development host. Errors
// reject with the bare sentence. Its hash is the policy's only extra
// script source, so the text must not change at run time.
std::string_view bridge_script();

// That source, "'sha256-…'", written out beside the script: computing it
// at start-up would set up the crypto library in every run for this alone.
// A test holds it to the script and says the right value when they differ.
std::string_view bridge_script_hash();

// The name of the WebKit script-message handler.
inline constexpr const char* kMessageHandlerName = "tovali";
// The global the native side calls to deliver one event message.
inline constexpr const char* kEventDeliverGlobal = "__TOVALI_EVENT__";

}  // namespace tovali::bridge
