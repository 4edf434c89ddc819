/*
 * Runs the technician's tools through SystemTools and turns their output into a sentence for the
 * user. A changing tool prints marker values from before and after the change; the function here
 * reads them back, compares them with the request and reports success only on a match. A mismatch
 * goes through readback_fault, whose error code tells whether the old value is still in place. The
 * sentences that name the system come from one of two word tables, chosen by the form of the
 * tools. Ping output has no markers and is read by summarize_ping instead.
 */
#include "core/technician/tools.h"

#include <charconv>
#include <cstdio>

#include "core/technician/actions.h"
#include "core/technician/marker_text.h"
#include "util/text.h"

namespace tovali {
namespace {

// This marker is also the beginning of kAudioError, so finding it does not rule out an error; the
// error marker has to be searched for first.
constexpr std::string_view kAudioMarker = "TOVALI_AUDIO";
constexpr std::string_view kAudioError = "TOVALI_AUDIO_ERROR";
constexpr std::string_view kBrightnessNone = "TOVALI_BRIGHTNESS_NONE";
constexpr std::string_view kBrightnessError = "TOVALI_BRIGHTNESS_ERROR";

Error readback_miss(std::string text) { return fail(std::move(text), std::string(kReadbackDiffers)); }

// A read-back that did not match: when it still equals the value from
// before, the tool took the request and changed nothing, and both the reply
// and the log say so instead of hinting at a change.
Error readback_fault(std::string text, bool unchanged) {
  if (!unchanged) return readback_miss(std::move(text));
  // Some messages end in tool output, such as "Original was: unknown", and need a full stop before
  // the added sentence.
  if (!text.empty() && text.back() != '.') text += '.';
  return fail(text + " Nothing changed.", std::string(kReadbackUnchanged));
}

// Both readings present and the same.
bool same_reading(const std::optional<std::string>& before, const std::optional<std::string>& after) {
  // Two empty readings are equal but prove nothing, so they do not count as the same.
  return before && after && !before->empty() && *before == *after;
}

bool ascii_ieq(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Text after the first `marker`, up to the end of its line (or to a second
// marker on the same line), trimmed.
std::string message_after(std::string_view out, std::string_view marker) {
  // The marker must already have been found in out by the caller; the result of find is not
  // checked here.
  auto at = out.find(marker);
  std::string_view rest = out.substr(at + marker.size());
  rest = rest.substr(0, rest.find('\n'));
  rest = rest.substr(0, rest.find(marker));
  return trim_unicode(rest);
}

// ASCII digits with at most one leading "+", read as 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // v is at most 0xFFFFFFFF before each step, so the 64-bit product cannot overflow before the
    // range test below catches it.
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<double> read_f64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be used up, so "12ms" is refused and callers strip units first.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Nearest whole number, an exact half to the even neighbour.
std::string whole(double v) {
  char buf[64];
  // snprintf cuts a very large value off at 63 characters instead of running past the buffer.
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// A token's value as printed; "?" when it is missing or empty.
std::string value_or_mark(const std::string& out, std::string_view key) {
  auto v = read_marker_value(out, key);
  // read_u32 refuses the "?", so callers that go on to parse this text treat a missing value like
  // an unreadable one.
  return v && !v->empty() ? *v : "?";
}

// The sentences that name the facility a tool went through. The Windows
// form keeps its own wording; the Linux form names what it really asked.
struct ToolWords {
  // Several of these are fragments the functions complete: audio_prefix and volume_reported end in
  // a blank, plan_still opens a quote that switch_power_plan closes, and app_would_report
  // continues a sentence. A new field needs an entry in both tables, since one left out becomes an
  // empty string without an error.
  std::string_view audio_silent, audio_prefix, audio_unreadable, volume_reported, mute_unchanged;
  std::string_view no_brightness, theme_set, theme_verified, plan_refused, plan_still, app_would_report;
};

constexpr ToolWords kWindowsWords{
    .audio_silent = "Windows audio control did not respond. Nothing was changed.",
    .audio_prefix = "Windows audio: ",
    .audio_unreadable = "Windows audio control returned an unreadable result. Check sound settings.",
    .volume_reported = "Windows reported volume ",
    .mute_unchanged = "Windows mute state did not change as requested; Tovali does not claim success.",
    .no_brightness =
        "This display does not expose Windows brightness control (common on desktop monitors — use the "
        "monitor's own buttons). Nothing changed.",
    .theme_set = "Windows theme set to ",
    .theme_verified = "Verified in the registry; some apps update on restart.",
    .plan_refused = "Windows would not switch the power plan. Nothing was changed.",
    .plan_still = "Windows still reports '",
    .app_would_report = "Windows would have reported an error and nothing changed.",
};

constexpr ToolWords kLinuxWords{
    .audio_silent = "The sound server did not respond. Nothing was changed.",
    .audio_prefix = "Sound server: ",
    .audio_unreadable = "The sound server returned an unreadable result. Check sound settings.",
    .volume_reported = "The sound server reported volume ",
    .mute_unchanged = "The sound server's mute state did not change as requested; Tovali does not claim success.",
    .no_brightness =
        "This display does not expose a backlight control on this Linux system (common on desktop "
        "monitors — use the monitor's own buttons). Nothing changed.",
    .theme_set = "Desktop theme set to ",
    .theme_verified = "Verified in the desktop settings; some apps update on restart.",
    .plan_refused = "This Linux system would not switch the power plan. Nothing was changed.",
    .plan_still = "This Linux system still reports '",
    .app_would_report = "this Linux system would have reported an error and nothing changed.",
};

const ToolWords& words(const SystemTools& tools) {
  // Any form other than Linux gets the Windows wording.
  return tools.form() == PlatformForm::Linux ? kLinuxWords : kWindowsWords;
}

std::string str(std::string_view v) { return std::string(v); }

// Text is passed on unread, even when it is empty; only its absence is a failure.
Outcome plain_query(const ToolOutput& o, std::string_view failure) {
  if (!o.text) return fail(std::string(failure));
  return *o.text;
}

}  // namespace

Outcome run_audio_script(SystemTools& tools, AudioMode mode, std::uint32_t percent) {
  // The percent matters only for Set; the other modes send 0 whatever the caller passed.
  auto o = tools.audio(mode, mode == AudioMode::Set ? percent : 0);
  const ToolWords& w = words(tools);
  if (!o.text) return fail(str(w.audio_silent));
  const std::string& out = *o.text;
  // An error marker anywhere wins over a marker line beside it.
  if (out.find(kAudioError) != std::string::npos)
    return fail(str(w.audio_prefix) + message_after(out, kAudioError) + ". Nothing was changed.");
  // The output is returned whole, because the callers pick their own keys out of it with
  // read_marker_value.
  if (out.find(kAudioMarker) != std::string::npos) return out;
  return fail(str(w.audio_unreadable));
}

Outcome read_output_volume(SystemTools& tools) {
  TOVALI_TRY_ASSIGN(const std::string marks, run_audio_script(tools, AudioMode::Get, 0));
  // A missing volume is shown as "?" and does not make the reading fail.
  std::string text = "Output volume: " + value_or_mark(marks, "after") + "%";
  if (ascii_ieq(read_marker_value(marks, "muteAfter").value_or(""), "true")) text += " (muted)";
  return text;
}

Outcome set_output_volume(SystemTools& tools, std::uint32_t percent) {
  TOVALI_TRY_ASSIGN(const std::string marks, run_audio_script(tools, AudioMode::Set, percent));
  const std::string before = value_or_mark(marks, "before");
  const std::string after = value_or_mark(marks, "after");
  auto got = read_u32(after);
  // The smaller is taken from the larger because unsigned subtraction would wrap. One point of
  // difference is accepted: after asking for 40, a reading of 41 passes and 42 does not. The 0 for
  // an unreadable value is harmless, as the missing reading is tested by itself.
  const std::uint32_t diff = got ? (*got > percent ? *got - percent : percent - *got) : 0;
  if (!got || diff > 1) {
    auto was = read_u32(before);
    return readback_fault(str(words(tools).volume_reported) + after + "% after asking for " + std::to_string(percent) +
                              "%, so Tovali does not claim success. It was " + before + "% before.",
                          got && was && *got == *was);
  }
  return "Volume set to " + after + "% (was " + before +
         "%). Verified by reading it back. Ask Tovali to set it back to " + before + "% anytime.";
}

Outcome set_output_mute(SystemTools& tools, bool mute) {
  TOVALI_TRY_ASSIGN(const std::string marks, run_audio_script(tools, mute ? AudioMode::Mute : AudioMode::Unmute, 0));
  // Used for wording only: a missing value reads as "unmuted" here.
  const std::string was = ascii_ieq(read_marker_value(marks, "muteBefore").value_or(""), "true") ? "muted" : "unmuted";
  auto after = read_marker_value(marks, "muteAfter");
  // Only the state afterwards decides, so muting a device that was already muted succeeds too.
  if (after && ascii_ieq(*after, mute ? "true" : "false"))
    return "Audio " + std::string(mute ? "muted" : "unmuted") + " (was " + was + "). Verified by reading it back.";
  // Read again as an optional, because the wording above hides a missing value and a missing one
  // must not count as unchanged.
  auto before = read_marker_value(marks, "muteBefore");
  const bool unchanged = before && after && !before->empty() && ascii_ieq(*before, *after);
  return readback_fault(str(words(tools).mute_unchanged), unchanged);
}

Outcome set_screen_brightness(SystemTools& tools, std::uint32_t percent) {
  auto o = tools.brightness(percent);
  if (!o.text) return fail("Brightness control did not respond. Nothing was changed.");
  const std::string& out = *o.text;
  if (out.find(kBrightnessNone) != std::string::npos) return fail(str(words(tools).no_brightness));
  if (out.find(kBrightnessError) != std::string::npos)
    return fail("Brightness: " + message_after(out, kBrightnessError) + ". Nothing was changed.");
  const std::string before = value_or_mark(out, "before");
  const std::string after = value_or_mark(out, "after");
  // Without a number read back there is nothing to verify the change by.
  auto got = read_u32(after);
  if (!got)
    return readback_miss("The display did not report its brightness after the change (" + after +
                         "), so Tovali does not claim success. It was " + before + "% before.");
  auto was = read_u32(before);
  auto off = [&](std::uint32_t v) { return v > percent ? v - percent : percent - v; };
  if (off(*got) <= 1) return "Brightness set to " + after + "% (was " + before + "%). Verified by reading it back.";
  // A display with its own steps: near the request, and nearer than before.
  if (was && *got != *was && off(*got) <= kBrightnessStepPoints && off(*got) < off(*was))
    return "Brightness set to " + after + "% (was " + before + "%), the display's nearest step to " +
           std::to_string(percent) + "%. Verified by reading it back.";
  return readback_fault("The display reported brightness " + after + "% after asking for " + std::to_string(percent) +
                            "%, so Tovali does not claim success. It was " + before + "% before.",
                        was && *got == *was);
}

// Serves the Linux form as well; only the sentences differ.
Outcome set_windows_theme(SystemTools& tools, bool dark) {
  auto o = tools.theme(dark);
  if (!o.text) return fail("Theme change did not complete. Nothing was changed.");
  // The tool reports 0 for dark and 1 for light, and the values are compared as text. A missing
  // value becomes an empty string below and fails the match.
  const std::string want = dark ? "0" : "1";
  auto after = read_marker_value(*o.text, "after");
  if (after.value_or("") != want)
    return readback_fault("Theme value did not stick; Tovali does not claim success.",
                          same_reading(read_marker_value(*o.text, "before"), after));
  // Any earlier value other than "0", a missing one included, is worded as light.
  const std::string old = read_marker_value(*o.text, "before").value_or("") == "0" ? "dark" : "light";
  const ToolWords& w = words(tools);
  return str(w.theme_set) + (dark ? "dark" : "light") + " (was " + old + "). " + str(w.theme_verified);
}

Outcome query_power_plan(SystemTools& tools) {
  return plain_query(tools.power_plan_query(), "Could not read the active power plan.");
}

Outcome switch_power_plan(SystemTools& tools, std::string_view key) {
  const PowerPlan* plan = nullptr;
  for (const auto& p : POWER_PLANS)
    if (p.key == key) plan = &p;
  if (!plan) return fail("Unknown power plan.");
  // The plan is recognised by its GUID anywhere in the query's text, ignoring case, so the rest of
  // that text does not affect the match.
  const std::string guid = ascii_lower(plan->guid);
  const std::string name(plan->name);

  // The optional is kept beside the worded copy: if both queries failed, the two "unknown" texts
  // would be equal and pass for an unchanged plan.
  const auto before_read = tools.power_plan_query().text;
  const std::string before = before_read.value_or("unknown");
  // An active plan ends the job here, before the switching tool is run.
  if (ascii_lower(before).find(guid) != std::string::npos)
    return "Already on the " + name + " power plan — verified. Nothing changed.";

  // The switch is silent when it works, so only a run that never ended by
  // itself, or one that failed without a word, counts as refused; the
  // verifying query judges the rest.
  auto set = tools.power_plan_set(plan->guid);
  // A non-zero exit code that came with text is not a refusal by itself; the query that follows
  // decides.
  const bool refused = set.end != ToolEnd::Exited || (set.exit_code != 0 && !set.text);
  if (refused) return fail(str(words(tools).plan_refused));

  const auto after_read = tools.power_plan_query().text;
  const std::string after = after_read.value_or("unknown");
  if (ascii_lower(after).find(guid) != std::string::npos)
    return "Power plan switched to " + name + ". Verified: " + after + " Original was: " + before;
  const bool unchanged = before_read && after_read && ascii_lower(*before_read) == ascii_lower(*after_read);
  return readback_fault(str(words(tools).plan_still) + after +
                            "' after switching, so Tovali does not claim success. Original was: " + before,
                        unchanged);
}

Outcome flush_dns_cache(SystemTools& tools) {
  // Only the presence of text is tested; what it says is not read.
  if (!tools.flush_dns().text) return fail("DNS flush did not complete.");
  return std::string("DNS cache flushed. It rebuilds automatically as you browse.");
}

Outcome run_ping_test(SystemTools& tools, std::string_view target) {
  auto summary = summarize_ping(tools.ping(target).text, target);
  // Heavy loss is still a result. The test fails only when no loss figure can be read from the
  // output.
  if (!summary)
    return fail(
        "Ping test produced no statistics — connection may be down or ICMP blocked. Try the network settings check.");
  return *summary;
}

Outcome list_audio_devices(SystemTools& tools) {
  return plain_query(tools.audio_devices(), "Could not list audio devices.");
}

Outcome query_driver_updates(SystemTools& tools) {
  return plain_query(tools.driver_info(), "Could not read driver/update info.");
}

Outcome open_allowed_app(SystemTools& tools, std::string_view app_id) {
  bool allowed = false;
  // The id is compared with the list before open_app is called, so one that is not listed does not
  // reach the tool.
  for (auto a : ALLOWED_APPS) allowed = allowed || a == app_id;
  if (!allowed) return fail("App not allowlisted.");
  auto r = tools.open_app(app_id);
  const std::string id(app_id);
  if (r.ok()) return "Opened " + id + ". If it was not installed, " + str(words(tools).app_would_report);
  // For the settings app the tool's own message stands alone, without the hint that it may not be
  // installed.
  if (app_id == "settings") return fail(r.error().message);
  return fail("Could not open " + id + " — it may not be installed. (" + r.error().message + ")");
}

std::optional<std::string> summarize_ping(const std::optional<std::string>& output, std::string_view target) {
  if (!output) return std::nullopt;
  const std::string lower = unicode_lower(*output);

  // Loss is the number directly in front of the first percent sign, found by walking backwards:
  // "(25% loss)" gives 25 and "33.3333% packet loss" gives 33.3333.
  std::string_view head = std::string_view(lower).substr(0, lower.find('%'));
  std::size_t start = head.size();
  while (start > 0 && ((head[start - 1] >= '0' && head[start - 1] <= '9') || head[start - 1] == '.')) --start;
  std::string_view run = head.substr(start);
  std::optional<double> loss;
  if (run.find_first_of("0123456789") != std::string_view::npos &&
      run.find('.') == run.rfind('.'))  // at most one point
    loss = read_f64(run);

  std::optional<double> average;
  // Tried first because a line such as "minimum = 10ms, maximum = 14ms, average = 12ms" also
  // contains " = ", and the general search below would stop at the minimum. The 10 is the length
  // of the searched text.
  if (auto at = lower.find("average = "); at != std::string::npos) {
    std::string_view rest = std::string_view(lower).substr(at + 10);
    std::size_t b = rest.find_first_not_of(" \t\r\n\v\f");
    if (b != std::string_view::npos) {
      std::string_view token = rest.substr(b);
      token = token.substr(0, token.find_first_of(" \t\r\n\v\f"));
      while (token.ends_with("ms")) token.remove_suffix(2);
      average = read_f64(token);
    }
  } else if (auto eq = lower.find(" = "); eq != std::string::npos) {
    std::string_view rest = std::string_view(lower).substr(eq + 3);
    if (auto s1 = rest.find('/'); s1 != std::string_view::npos) {
      std::string_view piece = rest.substr(s1 + 1);
      piece = piece.substr(0, piece.find('/'));
      average = read_f64(trim_unicode(piece));
    }
  }

  if (!loss) return std::nullopt;
  // Without any reply there may be no timing line, so a loss figure alone still makes a summary.
  if (!average) return "Ping test: packet loss " + whole(*loss) + "%, average latency unavailable.";
  // Loss outranks latency. The unrounded average is judged, so 80 is healthy while 80.4 counts as
  // high although it is printed as 80.
  std::string verdict = *loss > 0       ? "Loss above 0% points to Wi-Fi/router/ISP trouble."
                        : *average > 80 ? "No loss, but latency is high for gaming."
                                        : "Connection looks healthy on this test.";
  return "Ping test (4 packets to " + std::string(target) + "): average " + whole(*average) + " ms, packet loss " +
         whole(*loss) + "%. " + verdict;
}

std::vector<std::string> split_output_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A newline at the very end does not add an empty last line.
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Cut before empty lines are dropped: "a", an empty line and "b" with a limit of 2 give only
  // "a".
  if (lines.size() > limit) lines.resize(limit);
  std::vector<std::string> out;
  for (auto l : lines) {
    std::string t = trim_unicode(l);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace tovali
