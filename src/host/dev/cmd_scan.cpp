/*
 * Runs the scanner, or the pattern rules alone, over the paths given and writes one line per
 * result to the streams passed in. Neither command starts the app.
 */
#include "host/dev/cmd_scan.h"

#include <filesystem>
#include <ostream>

#include "core/records/shield_records.h"
#include "core/shield/scan/rule_engine.h"
#include "core/shield/scan/scanner.h"
#include "util/json.h"
#include "util/text.h"

namespace tovali::dev {

// argv holds the paths only (the sub-command name already removed).
int run_scan_command(int argc, char** argv, std::ostream& out, std::ostream& err) {
  if (argc < 1) {
    err << "usage: tovali-dev scan PATH...\n";
    return 2;
  }
  for (int i = 0; i < argc; ++i) out << to_compact_json(to_json(scan_path(argv[i]))) << "\n";
  out.flush();
  return 0;
}

int run_rules_command(int argc, char** argv, std::ostream& out, std::ostream& err) {
  if (argc < 1) {
    err << "usage: tovali-dev rules PATH...\n";
    return 2;
  }
  // One unreadable file does not stop the run: for a bad path and then a good one, the good one's
  // matches are still printed and the exit code is 1.
  int rc = 0;
  for (int i = 0; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    auto data = read_file_prefix(p);
    if (!data) {
      err << "tovali-dev: " << path_to_text(p) << ": " << data.error().message << "\n";
      rc = 1;
      continue;
    }
    // A file without matches prints nothing and leaves the exit code alone.
    for (const RuleMatch& m : match_pattern_rules(*data)) out << m.name << " " << path_to_text(p) << "\n";
  }
  out.flush();
  return rc;
}

}  // namespace tovali::dev
