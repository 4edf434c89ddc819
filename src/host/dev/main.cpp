// tovali-dev: development and test tool, never installed for users.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "host/dev/cmd_scan.h"
#include "host/dev/cmd_serve.h"

namespace tovali::dev {
// Declared by hand, since no header here provides it; the signature must match the definition or
// the link fails.
int cmd_invoke(int argc, char** argv);
}

namespace {

// Returns the exit code as well, so main can end with `return usage()`.
int usage() {
  std::fprintf(stderr,
               "usage: tovali-dev <command> ...\n"
               "  invoke [--data-dir DIR] [--config FILE] [--windows-form RULES] [--background] [--unsealed-session] "
               "NAME ['JSON']\n"
               "  scan PATH...\n"
               "  rules PATH...\n"
               "  serve [--preview] [--background] [--data-dir DIR] [--config FILE] [--unsealed-session]\n");
  return 2;
}

}  // namespace

// Each sub-command gets the arguments after its own name: `tovali-dev scan /a` has argc 3 and
// passes a count of 1 with argv[0] being "/a". A missing or unknown name ends in the usage text
// and code 2.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "invoke") return tovali::dev::cmd_invoke(argc - 2, argv + 2);
  if (cmd == "scan") return tovali::dev::run_scan_command(argc - 2, argv + 2, std::cout, std::cerr);
  if (cmd == "rules") return tovali::dev::run_rules_command(argc - 2, argv + 2, std::cout, std::cerr);
  if (cmd == "serve") return tovali::dev::cmd_serve(argc - 2, argv + 2);
  return usage();
}
