/*
 * Runs a tool through the given ProcessRunner and reduces the result to how it ended, its exit
 * code and its trimmed output. run_with_timeout keeps just the output, for callers that need no
 * reason when there is none. The other functions serve either side of a run: building PowerShell
 * arguments before it, and picking values or dropping characters in text.
 */
#include "core/technician/process_runner.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <limits>

#include "util/text.h"

namespace tovali {

ToolOutput run_tool(ProcessRunner& runner, std::string_view program, const std::vector<std::string>& args,
                    std::uint64_t limit_ms) {
  // A limit above the signed maximum could turn negative in the cast below, so it is capped at
  // this value first.
  constexpr auto kMaxMs = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  ProcessSpec spec{.program = std::string(program),
                   .args = args,
                   .stdin_mode = StdinMode::Inherit,
                   .stderr_mode = StderrMode::Discard,
                   .limit = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(limit_ms, kMaxMs)))};
  auto r = runner.run(spec);
  ToolOutput o;
  const ToolEnding ending = tool_ending(r);
  o.end = ending.end;
  o.exit_code = ending.status;
  // `r` is dereferenced only past this point. The exit code plays no part: a tool that exits with
  // 1 still has its text returned.
  if (o.end != ToolEnd::Exited) return o;
  // A read error keeps what was read before it; the output is judged as is.
  if (!is_valid_utf8(r->out)) return o;
  std::string text = trim_unicode(r->out);
  if (!text.empty()) o.text = std::move(text);
  return o;
}

// None stands for several cases alike: no normal exit, output that is not valid UTF-8, and output
// that is blank.
std::optional<std::string> run_with_timeout(ProcessRunner& runner, std::string_view program,
                                            const std::vector<std::string>& args, std::uint64_t limit_ms) {
  return run_tool(runner, program, args, limit_ms).text;
}

std::optional<std::string> read_marker_value(std::string_view line, std::string_view key) {
  const auto* p = reinterpret_cast<const uint8_t*>(line.data());
  const auto len = static_cast<int32_t>(line.size());
  auto space_at = [&](int32_t i, int32_t& next) {
    UChar32 c;
    next = i;
    U8_NEXT(p, next, len, c);
    return is_unicode_white_space(c);
  };
  int32_t i = 0;
  while (i < len) {
    int32_t next;
    if (space_at(i, next)) {
      i = next;
      continue;
    }
    // A value ends at the next white space: "name=A B" gives "A" for the key "name".
    int32_t start = i;
    while (i < len && !space_at(i, next)) i = next;
    std::string_view token = line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    if (token.size() > key.size() && token.substr(0, key.size()) == key && token[key.size()] == '=')
      return std::string(token.substr(key.size() + 1));
  }
  return std::nullopt;
}

std::string strip_char(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text)
    if (ch != c) out += ch;
  return out;
}

std::vector<std::string> powershell_args(std::string script, bool sta) {
  std::vector<std::string> args{"-NoProfile", "-NonInteractive"};
  if (sta) args.emplace_back("-STA");
  // PowerShell takes everything after -Command as the command, so switches such as -STA must come
  // before it and the script last.
  args.emplace_back("-Command");
  args.push_back(std::move(script));
  return args;
}

}  // namespace tovali
