#pragma once
// The two questions the technician sends to the program's AI backend: a
// text question with the conversation so far, and one screenshot the user
// has seen and approved. Both carry the signed-in user's access token and
// nothing else about them; nothing is stored or logged.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tovali {

class App;

inline constexpr std::size_t kAiReplyMaxBytes = 10'485'760;
inline constexpr std::size_t kQuestionMaxChars = 1000;
inline constexpr std::size_t kHistoryMaxBytes = 20'000;
inline constexpr std::size_t kDeviceSummaryMaxBytes = 4'000;
inline constexpr std::size_t kDeviceSummarySentChars = 1'800;
inline constexpr std::size_t kScreenQuestionMaxChars = 500;
// Three times the Base64 length must stay below this (about 1.5 MB).
inline constexpr std::size_t kScreenImageLimit = 6'000'004;

// The checked request of technician_ask.
struct TechnicianQuestion {
  std::string question;        // trimmed
  Json history;                // [] when the text was not JSON
  std::string device_summary;  // its first 1800 characters
};
// The argument checks, in order; the error is the page's sentence.
Result<TechnicianQuestion> check_technician_question(std::string_view question, std::string_view history_json,
                                                     std::string_view device_summary);
// The backend's reply value, or "AI_NOT_SET_UP" (no AI service in this
// build), "AI_NOT_SIGNED_IN", "AI_UNAVAILABLE", "AI_UNAVAILABLE_<status>".
// Blocking.
Result<Json> technician_ask_task(App& app, const TechnicianQuestion& q);

// The argument checks of screen_ask, in order.
Result<void> check_screen_question(std::string_view question, std::string_view image_data_url, bool consent);
// The answer text or one sentence. Blocking.
Result<std::string> screen_ask_task(App& app, const std::string& question, const std::string& image_data_url);

}  // namespace tovali
