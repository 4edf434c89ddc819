/*
 * Checks a text or screenshot question, posts it to the AI backend and turns the outcome into a
 * reply or a refusal. Each kind has a check that does no network work and a blocking task that
 * sends; the check has to run first, because the task does not repeat it. Both tasks test
 * configuration and sign-in before `ai_post` builds the request. Text questions fail with short
 * codes, screenshots with finished sentences. The screenshot task also reads the shared cancel
 * flag before and after sending.
 */
#include "core/technician/ai_requests.h"

#include <chrono>

#include "core/app/app.h"
#include "platform/http_client.h"
#include "util/text.h"

namespace tovali {
namespace {

std::optional<Session> signed_in(App& app) { return app.state.session.copy(); }

HttpRequest ai_post(App& app, std::string_view path, const std::string& token, const Json& body) {
  HttpRequest r;
  r.method = "POST";
  // The parts are joined without a separator, so `path` must bring its own leading slash.
  r.url = app.config.ai_backend_base_url + std::string(path);
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  r.body = to_pretty_json(sorted_keys(body));
  r.timeout = std::chrono::seconds(app.config.ai_timeout_secs);
  r.max_body_bytes = kAiReplyMaxBytes;
  return r;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

}  // namespace

Result<TechnicianQuestion> check_technician_question(std::string_view question, std::string_view history_json,
                                                     std::string_view device_summary) {
  TechnicianQuestion q;
  q.question = trim_unicode(question);
  // Emptiness is judged on the trimmed text but length on the text as given: 1000 letters and one
  // trailing space count as 1001 and are refused.
  if (q.question.empty() || char_count(question) > kQuestionMaxChars)
    return fail("Question must be 1-1000 characters.");
  if (history_json.size() > kHistoryMaxBytes || device_summary.size() > kDeviceSummaryMaxBytes)
    return fail("Conversation context is too large.");
  auto history = parse_json(history_json);
  q.history = history.ok() ? std::move(history).value() : Json::array();
  // A summary of 3,000 ASCII characters passes the size check above and is shortened here, not
  // refused.
  q.device_summary = utf8_prefix(device_summary, kDeviceSummarySentChars);
  return q;
}

Result<Json> technician_ask_task(App& app, const TechnicianQuestion& q) {
  if (!app.config.has_ai_service()) return fail("AI_NOT_SET_UP");
  auto session = signed_in(app);
  if (!session) return fail("AI_NOT_SIGNED_IN");
  Json body = Json::object();
  body["deviceSummary"] = q.device_summary;
  body["history"] = q.history;
  body["question"] = q.question;
  auto reply = app.platform.http->send(ai_post(app, "/technician-ask", session->access_token, body));
  if (!reply.ok()) return fail("AI_UNAVAILABLE");
  // The status is tested before the body, so a 429 without a body still reports
  // "AI_UNAVAILABLE_429".
  if (reply->status != 200) return fail("AI_UNAVAILABLE_" + std::to_string(reply->status));
  if (!reply->body) return fail("AI_UNAVAILABLE");
  auto value = parse_json(*reply->body);
  if (!value.ok()) return fail("AI_UNAVAILABLE");
  return std::move(value).value();
}

Result<void> check_screen_question(std::string_view question, std::string_view image, bool consent) {
  if (!consent) return fail("Screen sharing needs your explicit consent. Nothing was sent.");
  std::string_view data;
  // 23 and 22 are the lengths of the two prefixes; a changed prefix needs a changed number, or the
  // data would start at the wrong character.
  if (image.starts_with("data:image/jpeg;base64,")) data = image.substr(23);
  else if (image.starts_with("data:image/png;base64,")) data = image.substr(22);
  else return fail("Screenshot must be a JPEG or PNG image.");
  if (data.empty()) return fail("Screenshot data is invalid.");
  for (char c : data)
    if (!is_base64_char(c)) return fail("Screenshot data is invalid.");
  // Four Base64 characters carry three bytes, so this compares sizes without decoding: 2,000,000
  // characters give 6,000,000 and pass (1,500,000 bytes), 2,000,004 give 6,000,012 and are
  // refused.
  if (3 * data.size() >= kScreenImageLimit) return fail("Screenshot is too large to send (over 1.5 MB).");
  if (char_count(question) > kScreenQuestionMaxChars) return fail("Question is too long (500 characters max).");
  return ok();
}

Result<std::string> screen_ask_task(App& app, const std::string& question, const std::string& image_data_url) {
  if (app.state.cancel_requested.load()) return fail("Stopped. Screenshot was not sent.");
  if (!app.config.has_ai_service()) return fail(kScreenAiNotSetUpText);
  auto session = signed_in(app);
  if (!session)
    return fail("Sign in to Tovali first — screen AI needs your account so usage stays capped. Nothing was sent.");
  Json body = Json::object();
  // Sent as a fixed value, so the caller must have had consent confirmed by
  // `check_screen_question`.
  body["consent"] = true;
  body["imageDataUrl"] = image_data_url;
  body["question"] = question;
  auto reply = app.platform.http->send(ai_post(app, "/screen-ask", session->access_token, body));
  if (!reply.ok()) return fail("Could not reach Tovali AI. Screenshot was not stored; try again.");
  // Read before the status is looked at, because refusals carry their code in the body. An error
  // page that is not JSON therefore ends as "unreadable answer", whatever its status.
  auto value = reply->body ? parse_json(*reply->body) : Result<Json>(fail("unread"));
  if (!value.ok()) return fail("Tovali AI returned an unreadable answer.");
  // A stop during the request does not interrupt it here; it discards the answer once the reply is
  // in.
  if (app.state.cancel_requested.load()) return fail("Stopped. Answer discarded.");
  if (reply->status == 200) {
    if (value->is_object() && value->contains("answer") && (*value)["answer"].is_string())
      return (*value)["answer"].get<std::string>();
    return fail("Tovali AI returned no answer.");
  }
  std::string code;
  if (value->is_object() && value->contains("error") && (*value)["error"].is_string())
    code = (*value)["error"].get<std::string>();
  if (code == "screen_not_configured" || code == "screen_auth_not_configured")
    return fail("Screen AI is not configured on the Tovali server yet.");
  if (code == "sign_in_required")
    return fail("Your Tovali sign-in expired. Sign in again, then retry. Nothing was stored.");
  if (code == "rate_limited" || code == "screen_rate_limited" || code == "screen_daily_cap")
    return fail("Screen AI limit reached for now (cost cap). Try again later.");
  return fail("Screen AI is unavailable right now. Nothing was stored.");
}

}  // namespace tovali
