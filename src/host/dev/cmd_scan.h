#pragma once
#include <iosfwd>

namespace tovali::dev {

// `tovali-dev scan PATH...`: one ScanRecord as compact JSON per line.
int run_scan_command(int argc, char** argv, std::ostream& out, std::ostream& err);
// `tovali-dev rules PATH...`: "<rule name> <path>" for every built-in rule
// that matches the file's first 4 MiB.
int run_rules_command(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tovali::dev
