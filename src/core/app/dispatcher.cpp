/*
 * Turns a command name and its JSON arguments into one call of a bound handler and one answer. The
 * name becomes an index into kTable, and the same index picks the handler in handlers_.
 * Args::decode makes typed values that the handler reads back by key, and run_guarded turns what a
 * handler throws into an error sentence. The run mode decides which thread decodes and which runs
 * the handler. Binding has to be finished before calls arrive, since handlers_ has no lock.
 */
#include "core/app/dispatcher.h"

#include <exception>
#include <stdexcept>

#include "core/app/app.h"

namespace tovali {
namespace {

using enum ArgType;

// The order inside a list decides which fault the caller hears about: set_watch_folder called with
// {} is answered for "folder", and "enabled" is not looked at.
constexpr ArgSpec kWatchFolder[] = {{"folder", Text}, {"enabled", Boolean}};
constexpr ArgSpec kEnabled[] = {{"enabled", Boolean}};
constexpr ArgSpec kPreference[] = {{"preference", Text}};
constexpr ArgSpec kEmailPassword[] = {{"email", Text}, {"password", Text}};
constexpr ArgSpec kEmail[] = {{"email", Text}};
constexpr ArgSpec kEmailCode[] = {{"email", Text}, {"code", Text}};
constexpr ArgSpec kPath[] = {{"path", Path}};
constexpr ArgSpec kOpenScanned[] = {{"path", Path}, {"score", U32}, {"confirmed", Boolean}};
constexpr ArgSpec kId[] = {{"id", Text}};
// All three may be left out: the whole list, as it always was.
constexpr ArgSpec kListPage[] = {{"offset", OptionalU32}, {"limit", OptionalU32}, {"revision", OptionalU32}};
constexpr ArgSpec kReportScan[] = {{"kind", Text}, {"score", U32}, {"flags", TextList}};
constexpr ArgSpec kTechAction[] = {
    {"actionId", Text}, {"mode", Text}, {"approved", Boolean}, {"plan", Text}, {"param", OptionalText}};
constexpr ArgSpec kConsent[] = {{"consent", Boolean}};
constexpr ArgSpec kScreenAsk[] = {{"question", Text}, {"imageDataUrl", Text}, {"consent", Boolean}};
constexpr ArgSpec kTechAsk[] = {{"question", Text}, {"historyJson", Text}, {"deviceSummary", Text}};

// With no specs decode has nothing to check, so a command listed with this accepts whatever JSON
// was sent, null included.
constexpr std::span<const ArgSpec> none{};

// The page's whole command surface, in groups. The comment above each
// group names the file that binds the commands under it
// (tests/check_command_table.sh keeps them true); a file may bind more
// than one group.
const CommandSpec kTable[kCommandCount] = {
    // core/app/settings.cpp
    {"get_settings", none, RunMode::Task},
    {"set_watch_folder", kWatchFolder, RunMode::Task},
    {"set_watcher_enabled", kEnabled, RunMode::Task},
    {"set_notifications_enabled", kEnabled, RunMode::Task},
    {"set_autostart_enabled", kEnabled, RunMode::Task},
    {"set_theme_preference", kPreference, RunMode::Task},
    {"check_for_updates", none, RunMode::Task},
    // core/account/account_commands.cpp
    {"account_sign_in", kEmailPassword, RunMode::TaskJob},
    {"account_request_magic_link", kEmail, RunMode::TaskJob},
    {"account_verify_code", kEmailCode, RunMode::TaskJob},
    {"account_sign_out", none, RunMode::TaskJob},
    {"account_google_sign_in", none, RunMode::TaskJob},
    {"open_sign_in", none, RunMode::Inline},
    {"get_account_status", none, RunMode::Inline},
    {"account_sync_now", none, RunMode::Inline},
    // core/shield/status.cpp
    {"get_status", none, RunMode::Task},
    // core/shield/alert_commands.cpp
    {"get_alerts", none, RunMode::Task},
    {"clear_alerts", none, RunMode::Task},
    // core/shield/scan_commands.cpp
    {"get_scans", none, RunMode::Task},
    {"scan_file", kPath, RunMode::TaskJob},
    {"scan_folder", kPath, RunMode::TaskJob},
    // These two wait for the desktop's answer, so they run as jobs: a slow
    // file manager never holds a worker that the page's reads need.
    {"open_scanned_file", kOpenScanned, RunMode::TaskJob},
    {"reveal_scanned_file", kPath, RunMode::TaskJob},
    // core/shield/quarantine_commands.cpp
    {"get_quarantine", kListPage, RunMode::Task},
    {"quarantine_path", kPath, RunMode::TaskJob},
    {"restore_quarantine", kId, RunMode::TaskJob},
    {"delete_quarantine", kId, RunMode::TaskJob},
    // core/shield/engine_commands.cpp
    {"defender_scan", kPath, RunMode::TaskJob},
    {"get_engine_status", none, RunMode::TaskJob},
    // core/account/account_commands.cpp
    {"report_scan_result", kReportScan, RunMode::Inline},
    // core/technician/device_profile_builder.cpp
    {"get_system_snapshot", none, RunMode::TaskJob},
    // core/technician/runner.cpp
    {"cancel_technician", none, RunMode::Task},
    {"get_technician_log", none, RunMode::Task},
    {"run_technician_action", kTechAction, RunMode::TaskJob},
    {"capture_screen", kConsent, RunMode::TaskJob},
    {"screen_ask", kScreenAsk, RunMode::TaskJob},
    // core/technician/device_profile_builder.cpp
    {"get_device_profile", none, RunMode::Task},
    {"build_device_profile", kConsent, RunMode::TaskJob},
    {"delete_device_profile", none, RunMode::Task},
    // core/technician/runner.cpp
    {"technician_ask", kTechAsk, RunMode::TaskJob},
};

// A miss gives kCommandCount, one past the last valid index, so callers must compare against it
// before they touch kTable or handlers_.
std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (kTable[i].name == name) return i;
  return kCommandCount;
}

// `what` may be null or empty, and the parenthesis is then left out. With "disk full" for
// scan_file the first sentence ends in "while running scan_file (disk full)".
std::string fault_text(std::string_view command, const char* what) {
  std::string s = "Tovali hit an unexpected problem while running " + std::string(command);
  if (what && *what) s += " (" + std::string(what) + ")";
  return s + ". The command did not finish, so Tovali does not claim success.";
}

// Runs the body, turning an escaped exception into a sentence.
Result<Json> run_guarded(App& app, const Handler& handler, std::string_view name, const Args& args) {
  try {
    // An error the handler returns passes through unchanged; exceptions alone are reworded below.
    // Without the catches, one from an inline command would reach the caller of invoke_handler,
    // and one from a task would go to stderr instead of the page.
    return handler(app, args);
  } catch (const std::exception& e) {
    return fail(fault_text(name, e.what()));
  } catch (...) {
    return fail(fault_text(name, nullptr));
  }
}

// The same, replying once.
void run_and_reply(App& app, const Handler& handler, std::string_view name, const Args& args, Reply& reply) {
  reply.send(run_guarded(app, handler, name, args));
}

// A missing or null argument of these types stands for none.
bool takes_none(ArgType type) { return type == OptionalText || type == OptionalU32 || type == OptionalJson; }

// One present argument's value as its type reads it.
Result<Args::Value> read_arg_value(ArgType type, const Json& v) {
  // Wraps whichever type a reader returned into the variant, or hands the reader's error back.
  auto held = [](auto r) -> Result<Args::Value> {
    TOVALI_TRY_ASSIGN(auto value, std::move(r));
    return Args::Value(std::move(value));
  };
  // Null is settled before the switch because OptionalText and OptionalU32 share their readers
  // with Text and U32 there. A null for a required type still goes to its reader.
  if (takes_none(type) && v.is_null()) return Args::Value(std::monostate{});
  switch (type) {
    case Text:
    case Path:
    case OptionalText: return held(json_to_string(v));
    case Boolean: return held(json_to_bool(v));
    case U32:
    case OptionalU32: return held(json_to_u32(v));
    case TextList: return held(json_to_string_list(v));
    case U64: return held(json_to_u64(v));
    case OptionalJson: break;
  }
  // Reached by OptionalJson. Naming the Json alternative keeps the variant from choosing another
  // one by conversion, so a JSON string stays Json and optional_json finds it with std::get<Json>.
  return Args::Value(std::in_place_type<Json>, v);
}

}  // namespace

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::span<const CommandSpec> command_table() { return {kTable, kCommandCount}; }

const CommandSpec* find_command(std::string_view name) {
  std::size_t i = index_of(name);
  return i < kCommandCount ? &kTable[i] : nullptr;
}

const Args::Value& Args::get(std::string_view key) const {
  // A plain scan is enough, as the table's commands take at most five arguments. The throw below
  // marks a handler that asks for a key outside its spec; under run_guarded it becomes the
  // command's error sentence.
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  throw std::logic_error("argument not in the command's spec: " + std::string(key));
}

// std::get throws std::bad_variant_access when the stored type differs, so reading a U32 argument
// as text fails instead of giving a wrong value. The returned reference points into this Args and
// must not outlive it.
const std::string& Args::text(std::string_view key) const { return std::get<std::string>(get(key)); }
bool Args::boolean(std::string_view key) const { return std::get<bool>(get(key)); }
std::uint32_t Args::u32(std::string_view key) const { return std::get<std::uint32_t>(get(key)); }
const std::vector<std::string>& Args::text_list(std::string_view key) const {
  return std::get<std::vector<std::string>>(get(key));
}
std::optional<std::string> Args::optional_text(std::string_view key) const {
  const Value& v = get(key);
  // decode stores monostate both for a missing key and for a null, so a handler cannot tell the
  // two apart.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<std::string>(v);
}
std::uint64_t Args::u64(std::string_view key) const { return std::get<std::uint64_t>(get(key)); }
Json Args::optional_json(std::string_view key) const {
  const Value& v = get(key);
  if (std::holds_alternative<std::monostate>(v)) return Json(nullptr);
  return std::get<Json>(v);
}
std::optional<std::uint32_t> Args::optional_u32(std::string_view key) const {
  const Value& v = get(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<std::uint32_t>(v);
}

Result<Args> Args::decode(const CommandSpec& spec, const Json& raw) {
  Args out;
  const bool record = spec.wording == ArgWording::Record;
  // There is no field to point at, so the first key takes the blame. front() needs the non-empty
  // check, and a Record spec without arguments therefore lets a non-object through.
  if (record && !raw.is_object() && !spec.args.empty())
    return fail(
        arg_error(spec.args.front().key, spec.name, "invalid type: " + describe_json_value(raw) + ", expected a map"));
  for (const ArgSpec& a : spec.args) {
    // Stays null for an absent key and also when `raw` is not an object. In Command wording a bare
    // null is thus fine for get_quarantine, whose arguments are all optional, and is a missing
    // "path" for scan_file.
    const Json* v = nullptr;
    if (raw.is_object()) {
      auto it = raw.find(std::string(a.key));
      if (it != raw.end()) v = &*it;
    }
    if (!v) {
      if (takes_none(a.type)) {
        out.values_.emplace_back(a.key, std::monostate{});
        continue;
      }
      if (record) return fail(arg_error(a.key, spec.name, "missing field `" + std::string(a.key) + "`"));
      return fail(arg_error(a.key, spec.name,
                            "command " + std::string(spec.name) + " missing required key " + std::string(a.key)));
    }
    auto value = read_arg_value(a.type, *v);
    if (!value.ok()) return fail(arg_error(a.key, spec.name, value.error().message));
    if (a.type == Path && std::get<std::string>(*value).find('\0') != std::string::npos)
      return fail(std::string(kNulInPathText));
    // The key is stored as a view into the spec, not a copy, so the spec's key text must outlive
    // the Args. The table's string literals do.
    out.values_.emplace_back(a.key, std::move(value).value());
  }
  return out;
}

Dispatcher::Dispatcher(App& app) : app_(app) {}

void Dispatcher::bind(std::string_view name, Handler handler) {
  std::size_t i = index_of(name);
  // A misspelt name throws here rather than leaving a handler no call can reach. Binding the same
  // name again replaces the earlier handler.
  if (i == kCommandCount) throw std::logic_error("not a command of the table: " + std::string(name));
  handlers_[i] = std::move(handler);
}

bool Dispatcher::is_bound(std::string_view name) const {
  std::size_t i = index_of(name);
  // An empty std::function counts as not bound, so a command of the table without a handler gives
  // false.
  return i < kCommandCount && handlers_[i];
}

bool Dispatcher::invoke_handler(const std::string& name, const Json& args, Reply& reply) {
  std::size_t i = index_of(name);
  if (i == kCommandCount || !handlers_[i]) return false;
  // The task below captures both references. kTable is static, but handlers_ belongs to this
  // dispatcher, which must therefore outlive the tasks it starts.
  const CommandSpec& spec = kTable[i];
  const Handler& handler = handlers_[i];
  App& app = app_;

  if (spec.mode == RunMode::Inline) {
    // Works on the caller's own `reply`, which has been answered by the time this returns.
    auto decoded = Args::decode(spec, args);
    if (!decoded.ok()) reply.error(decoded.error().message);
    else run_and_reply(app, handler, spec.name, *decoded, reply);
    return true;
  }

  // The task owns the call from here on; the dispatcher returns at once.
  app.runtime().spawn([&app, &spec, &handler, args, r = std::move(reply)]() mutable {
    // `args` is the task's own copy, since the caller's object may be gone by now. A decoding
    // error is answered from the worker and no job is queued.
    auto decoded = Args::decode(spec, args);
    if (!decoded.ok()) {
      r.error(decoded.error().message);
      return;
    }
    if (spec.mode == RunMode::Task) {
      run_and_reply(app, handler, spec.name, *decoded, r);
      return;
    }
    // The worker is free again once the job is queued. The decoded arguments and the reply move
    // into the job; if the runtime has stopped accepting, the job is destroyed without running and
    // r2's destructor answers.
    app.runtime().spawn_blocking([&app, &spec, &handler, a = std::move(decoded).value(), r2 = std::move(r)]() mutable {
      run_and_reply(app, handler, spec.name, a, r2);
    });
  });
  return true;
}

void Dispatcher::dispatch(const std::string& name, const Json& args, Reply reply) {
  // Relies on invoke_handler moving from `reply` only on the path that returns true; a moved-from
  // Reply would swallow this error.
  if (!invoke_handler(name, args, reply)) reply.error("Command " + name + " not found");
}

Result<Json> Dispatcher::run_here(const std::string& name, const Json& args) {
  std::size_t i = index_of(name);
  if (i == kCommandCount || !handlers_[i]) return fail("Command " + name + " not found");
  const CommandSpec& spec = kTable[i];
  // Checked before decoding, so scan_file with bad arguments is still told that it runs as a job.
  // A Task command goes on and runs right here, past the worker queue.
  if (spec.mode == RunMode::TaskJob) return fail("Command " + name + " runs as a job, not here");
  auto decoded = Args::decode(spec, args);
  if (!decoded.ok()) return fail(decoded.error().message);
  return run_guarded(app_, handlers_[i], spec.name, *decoded);
}

}  // namespace tovali
