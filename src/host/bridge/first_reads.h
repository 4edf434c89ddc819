#pragma once
// The page's first reads, put into index.html as it is served, so that the
// first frame of Home is drawn from them instead of waiting for the web
// process to take the replies of its first calls. They are read at the
// moment the page is served, as those calls would be; the page then goes
// on with its own calls. A page served without them makes the calls.

#include <array>
#include <string>
#include <string_view>

#include "host/bridge/router.h"
#include "util/json.h"

namespace tovali::bridge {

// The element the page reads them from: a data block, never run.
inline constexpr std::string_view kFirstReadsId = "tovali-first-reads";
// What Home is drawn from; each is asked for without arguments.
inline constexpr std::array<std::string_view, 4> kFirstReadCommands = {"get_status", "get_settings",
                                                                       "get_account_status", "get_alerts"};

// {command: reply value} of each first read that answered; one that failed
// is left out, and the page asks for it itself. Runs on the calling thread.
Json read_first(Router& router, const Caller& caller);

// JSON text that stays inside a <script> element's text whatever its
// strings hold: every "<", ">" and "&" and the line and paragraph
// separators written as \u escapes, so no "</script>" or "<!--" can end or
// change the element. JSON.parse gives back the same value.
std::string json_for_html(const Json& value);

// The page with the reads as a data block just before "</head>"; a page
// without "</head>" is left as it is (the page then asks for them).
std::string with_first_reads(std::string html, const Json& reads);

}  // namespace tovali::bridge
