#pragma once
// Runs `tovali-dev invoke NAME 'JSON'` on a temporary data folder as its own
// process (the full start-up, then one command) and reads its reply.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/json.h"

namespace tovali::test {

struct DevReply {
  int exit_code = -1;
  Json value;
  std::string log;  // what the tool wrote to standard error
};

// The tovali-dev binary next to the tests.
std::filesystem::path dev_tool();

// Data folder `tmp/data`; HOME and XDG folders inside `tmp`; `options`
// before the command name; `extra_env` (NAME=value) added to the tool's
// environment. Prints the call and reply.
DevReply invoke_dev(const TempDir& tmp, const std::string& name, const Json& args,
                    const std::vector<std::string>& options = {}, const std::vector<std::string>& extra_env = {});

}  // namespace tovali::test
