#pragma once
// Runs `tovali-dev invoke NAME 'JSON'` on a temporary data folder as its own
// process (the full start-up, then one command) and reads its reply.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/json.h"

namespace tovali::test {

struct DevReply {
  int exit_code = -1;
  int signal = 0;  // the signal that ended the tool, if one did
  Json value;
  std::string log;  // what the tool wrote to standard error
};

// The tovali-dev binary next to the tests.
std::filesystem::path dev_tool();

// Data folder `tmp/data`; HOME and XDG folders inside `tmp`; `options`
// before the command name; `extra_env` (NAME=value) added to the tool's
// environment; `file_size_limit` its RLIMIT_FSIZE (SpawnOptions). Prints
// the call and reply.
DevReply invoke_dev(const TempDir& tmp, const std::string& name, const Json& args,
                    const std::vector<std::string>& options = {}, const std::vector<std::string>& extra_env = {},
                    std::optional<std::uint64_t> file_size_limit = std::nullopt);

}  // namespace tovali::test
