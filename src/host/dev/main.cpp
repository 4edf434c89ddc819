// tovali-dev: development and test tool, never installed for users.
#include <cstdio>
#include <cstring>
#include <string>

namespace tovali::dev {
int cmd_invoke(int argc, char** argv);
}

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tovali-dev <command> ...\n"
               "  invoke [--data-dir DIR] [--config FILE] [--background] NAME 'JSON'\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "invoke") return tovali::dev::cmd_invoke(argc - 2, argv + 2);
  return usage();
}
