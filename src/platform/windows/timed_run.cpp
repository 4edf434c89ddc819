/*
 * Runs a console program under a time limit and reduces the result to an ending, a status and
 * trimmed text. run_tool does the work, run_with_timeout keeps just its text, and powershell_args
 * builds the arguments for a script.
 */
#include "platform/windows/timed_run.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "util/text.h"

namespace tovali {

ToolOutput run_tool(ProcessRunner& runner, std::string_view program, const std::vector<std::string>& args,
                    std::uint64_t limit_ms) {
  // A larger limit could turn negative in the signed millisecond type, so it is capped first.
  constexpr auto kMaxMs = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  ProcessSpec spec{
      .program = std::string(program),
      .args = args,
      .stdin_mode = StdinMode::Inherit,
      .stderr_mode = StderrMode::Discard,
      .limit = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(limit_ms, kMaxMs)))};
  auto r = runner.run(spec);
  ToolOutput o;
  const ToolEnding ending = tool_ending(r);
  o.end = ending.end;
  o.exit_code = ending.status;
  // Past this point r holds an outcome, since a failed start gives NotStarted. A signaled child
  // also counts as Exited: signal 9 gives status 137.
  if (o.end != ToolEnd::Exited) return o;
  // A read error keeps what was read before it; the output is judged as is.
  if (!is_valid_utf8(r->out)) return o;
  std::string text = trim_unicode(r->out);
  if (!text.empty()) o.text = std::move(text);
  return o;
}

std::optional<std::string> run_with_timeout(ProcessRunner& runner, std::string_view program,
                                            const std::vector<std::string>& args, std::uint64_t limit_ms) {
  return run_tool(runner, program, args, limit_ms).text;
}

std::vector<std::string> powershell_args(std::string script, bool sta) {
  std::vector<std::string> args{"-NoProfile", "-NonInteractive"};
  if (sta) args.emplace_back("-STA");
  // PowerShell takes everything after -Command as script text, so switches must come before it.
  args.emplace_back("-Command");
  args.push_back(std::move(script));
  return args;
}

}  // namespace tovali
