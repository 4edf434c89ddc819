#pragma once
// The closed table of the page's 40 commands and the dispatcher that runs
// them: inline on the calling thread, as a task on a worker, or as a task
// whose slow part is one job on the blocking pool. Arguments are decoded in
// table order before any of the command's own work; the first failure is
// the reply.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/reply.h"
#include "util/json.h"
#include "util/result.h"

namespace tovali {

class App;

enum class RunMode { Inline, Task, TaskJob };
// `Path` is text on the wire that must be usable as a file name: a NUL
// would cut it short in every system call, so it is refused.
// `OptionalJson` is any value, kept as it is (missing or null: none).
enum class ArgType { Text, Boolean, U32, TextList, OptionalText, OptionalU32, Path, U64, OptionalJson };
// How a missing argument is worded: the page's commands name the command,
// the bridge's own operations answer as for a record ("missing field") and
// refuse arguments that are not an object.
enum class ArgWording { Command, Record };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  RunMode mode;
  ArgWording wording = ArgWording::Command;
};

inline constexpr std::size_t kCommandCount = 40;
std::span<const CommandSpec> command_table();
// Exact, case-sensitive lookup; null for any other name.
const CommandSpec* find_command(std::string_view name);

// Decoded arguments of one call. Accessors assume the key is in the
// command's spec with that type (the dispatcher has checked).
class Args {
 public:
  using Value =
      std::variant<std::monostate, std::string, bool, std::uint32_t, std::vector<std::string>, std::uint64_t, Json>;
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  // Null when the argument was missing or null.
  Json optional_json(std::string_view key) const;

  // Decodes `raw` by `spec`; the error is the page's argument-error sentence.
  static Result<Args> decode(const CommandSpec& spec, const Json& raw);

 private:
  const Value& get(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// A command body. It runs on the thread its mode gives and returns the
// reply value or the user's error sentence.
using Handler = std::function<Result<Json>(App&, const Args&)>;

class Dispatcher {
 public:
  explicit Dispatcher(App& app);
  // Binds a command of the table; throws std::logic_error for other names.
  void bind(std::string_view name, Handler handler);
  bool is_bound(std::string_view name) const;

  // True when the name is a bound command: the reply has then been taken
  // (an inline command has replied; a task has been started). False leaves
  // `reply` untouched.
  bool invoke_handler(const std::string& name, const Json& args, Reply& reply);
  // invoke_handler, answering "Command {} not found" for any other name.
  void dispatch(const std::string& name, const Json& args, Reply reply);
  // Runs a bound inline or task command on the calling thread and returns
  // its reply; a job command (it may block for long) or an unbound name is
  // an error without running anything.
  [[nodiscard]] Result<Json> run_here(const std::string& name, const Json& args);

 private:
  App& app_;
  std::array<Handler, kCommandCount> handlers_;
};

// The page's argument-error sentence, for the dispatcher and the bridge's
// own operations alike.
std::string arg_error(std::string_view key, std::string_view command, std::string_view reason);
inline constexpr std::string_view kNulInPathText =
    "This path contains a NUL character (U+0000), which no file or folder name can hold, so Tovali did not use it.";

}  // namespace tovali
