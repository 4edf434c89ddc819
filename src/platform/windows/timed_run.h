#pragma once
// The Windows forms' one way to ask the computer something through a
// console program or a PowerShell script: run it through ProcessRunner with
// a time limit and judge it by its standard output alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/system_tools.h"

namespace tovali {

inline constexpr std::string_view kPowerShellProgram = "powershell";

// The child's whole standard output, strict UTF-8, trimmed of Unicode white
// space. None when it could not start, was stopped at `limit_ms`, printed
// nothing but white space, or printed bytes that are not UTF-8. Standard
// error is discarded and the exit code is not looked at. Blocks.
std::optional<std::string> run_with_timeout(ProcessRunner& runner, std::string_view program,
                                            const std::vector<std::string>& args, std::uint64_t limit_ms);

// The same run, telling apart a child that did not start, one stopped at
// the limit and one that exited (with its code): a tool that is silent on
// success is judged by what follows it, not refused for its silence.
ToolOutput run_tool(ProcessRunner& runner, std::string_view program, const std::vector<std::string>& args,
                    std::uint64_t limit_ms);

// PowerShell's arguments for one script: "-NoProfile", "-NonInteractive",
// ("-STA" for screen capture,) "-Command", then the whole script as one
// argument.
std::vector<std::string> powershell_args(std::string script, bool sta = false);

}  // namespace tovali
