/*
 * Reads the rule file into a list and then answers each run from that list without starting a
 * process. Loading stops at the first malformed rule with an error that names the file, so a
 * caller gets the whole list or none of it.
 */
#include "host/dev/scripted_runner.h"

#include "util/files.h"
#include "util/json.h"

namespace tovali::dev {

Result<std::vector<ScriptedRule>> load_scripted_rules(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return fail("cannot read " + file.string());
  auto parsed = parse_json(*text);
  if (!parsed.ok()) return fail(file.string() + ": " + parsed.error().message);
  if (!parsed->is_array()) return fail(file.string() + ": expected an array of rules");
  std::vector<ScriptedRule> rules;
  for (const auto& r : *parsed) {
    if (!r.is_object() || !r.contains("program") || !r["program"].is_string())
      return fail(file.string() + ": every rule needs a \"program\" text");
    ScriptedRule rule{r["program"].get<std::string>(), {}, {}};
    if (r.contains("contains")) {
      if (!r["contains"].is_string()) return fail(file.string() + ": \"contains\" must be a text");
      rule.contains = r["contains"].get<std::string>();
    }
    if (r.contains("stdout")) {
      if (!r["stdout"].is_string()) return fail(file.string() + ": \"stdout\" must be a text");
      rule.out = r["stdout"].get<std::string>();
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

Result<ProcessOutcome> ScriptedProcessRunner::run(const ProcessSpec& spec) {
  std::string joined;
  // Each argument gets a trailing blank, the last one too: "-c" and "dir" become "-c dir ", so
  // `contains` may span two arguments.
  for (const auto& a : spec.args) joined += a + " ";
  for (const auto& r : rules_) {
    if (r.program != spec.program) continue;
    // A rule with an empty `contains` takes every run of its program, so rules for that program
    // further down are not reached.
    if (!r.contains.empty() && joined.find(r.contains) == std::string::npos) continue;
    ProcessOutcome o;
    o.end = ProcessEnd::Exited;
    o.out = r.out;
    return o;
  }
  return fail("No such file or directory (os error 2)", std::string(kProcessStartFailed));
}

}  // namespace tovali::dev
