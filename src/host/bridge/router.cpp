/*
 * Reads page messages, runs the calls they carry and writes the reply envelopes.
 * parse_page_message yields the command, the args and the page id; Router::call takes such values
 * and lets decide() choose between a refusal, the dispatcher and a built-in operation. Decoding
 * failures travel as Result values up to a Router method, which passes their sentence to
 * reply.error. The dialog path answers later than the others can here: its Reply moves into a
 * callback that runs when the choice arrives.
 */
#include "host/bridge/router.h"

#include <memory>

namespace tovali::bridge {

namespace {

// Up to 64 ASCII letters, digits and hyphens: "tab-1" passes, "tab_1" and a 65-character id do
// not. The empty id passes too and equals what m.page holds when the key is absent.
bool valid_page_id(std::string_view id) {
  if (id.size() > 64) return false;
  for (unsigned char c : id) {
    bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!good) return false;
  }
  return true;
}

// The bridge's own operations, decoded like the page's commands.
constexpr ArgSpec kListenArgs[] = {{"event", ArgType::Text}, {"handler", ArgType::U64}};
constexpr ArgSpec kUnlistenArgs[] = {{"eventId", ArgType::U64}};
constexpr ArgSpec kDialogArgs[] = {{"options", ArgType::OptionalJson}};
constexpr CommandSpec kListen{"plugin:event|listen", kListenArgs, RunMode::Inline, ArgWording::Record};
constexpr CommandSpec kUnlisten{"plugin:event|unlisten", kUnlistenArgs, RunMode::Inline, ArgWording::Record};
constexpr CommandSpec kDialogOpen{"plugin:dialog|open", kDialogArgs, RunMode::Inline};

}  // namespace

Result<PageMessage> parse_page_message(std::string_view body) {
  // Measured before parsing, so an oversized body costs no JSON work; exactly 16,777,216 bytes
  // still pass.
  if (body.size() > kMaxMessageBytes) return fail("The page message is too large.");
  auto parsed = parse_json(body);
  if (!parsed) return fail("The page message is not valid JSON.");
  Json& j = parsed.value();
  if (!j.is_object()) return fail("The page message must be a JSON object.");
  PageMessage m;
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return fail("The page message names no command.");
  m.cmd = cmd->get<std::string>();
  auto args = j.find("args");
  // An explicit null replaces the {} default: {"cmd":"x","args":null} carries null args.
  if (args != j.end()) m.args = std::move(*args);
  auto page = j.find("page");
  if (page != j.end()) {
    // The type test has to come first, because get_ref throws on a value that is not a string.
    if (!page->is_string() || !valid_page_id(page->get_ref<const std::string&>()))
      return fail("The page message carries a malformed page id.");
    m.page = page->get<std::string>();
  }
  return m;
}

std::string reply_envelope(bool ok, const Json& value) {
  Json e = Json::object();
  e["ok"] = ok;
  if (ok) e["value"] = value;
  else e["error"] = value;
  return to_compact_json(e);
}

// Starts from default options and overwrites only the keys present; the first bad value ends the
// decoding with an error that names the dialog command. {"multiple":true} changes that one field,
// and null changes nothing.
Result<OpenDialogOptions> parse_dialog_options(const Json& options) {
  constexpr std::string_view cmd = kDialogOpen.name;
  OpenDialogOptions o;
  if (options.is_null()) return o;
  if (!options.is_object())
    return fail(arg_error("options", cmd, "invalid type: " + describe_json_value(options) + ", expected a map"));
  for (const auto& [key, v] : options.items()) {
    if (key == "title") {
      auto s = json_to_string(v);
      if (!s) return fail(arg_error("options", cmd, s.error().message));
      o.title = *s;
    } else if (key == "directory" || key == "multiple") {
      auto b = json_to_bool(v);
      if (!b) return fail(arg_error("options", cmd, b.error().message));
      (key == "directory" ? o.directory : o.multiple) = *b;
    } else if (key == "defaultPath") {
      // Null counts as no path given, so default_path keeps its initial value.
      if (v.is_null()) continue;
      auto s = json_to_string(v);
      if (!s) return fail(arg_error("options", cmd, s.error().message));
      o.default_path = *s;
    } else if (key == "filters") {
      if (!v.is_array())
        return fail(arg_error("options", cmd, "invalid type: " + describe_json_value(v) + ", expected a sequence"));
      for (const auto& f : v) {
        if (!f.is_object())
          return fail(arg_error("options", cmd, "invalid type: " + describe_json_value(f) + ", expected a map"));
        // Both keys may be missing: {} is still a filter and is pushed with its default name and
        // extensions.
        DialogFilter df;
        if (auto n = f.find("name"); n != f.end()) {
          auto s = json_to_string(*n);
          if (!s) return fail(arg_error("options", cmd, s.error().message));
          df.name = *s;
        }
        if (auto e = f.find("extensions"); e != f.end()) {
          auto list = json_to_string_list(*e);
          if (!list) return fail(arg_error("options", cmd, list.error().message));
          df.extensions = *list;
        }
        o.filters.push_back(std::move(df));
      }
    }
  }
  return o;
}

// The dispatcher and the hub are kept as references and the dialog provider as a plain pointer, so
// all three must outlive the router.
Router::Router(Dispatcher& dispatcher, EventHub& events, DialogProvider* dialogs, std::string app_origin)
    : dispatcher_(dispatcher), events_(events), dialogs_(dialogs), app_origin_(std::move(app_origin)) {}

void Router::call(const Caller& caller, const std::string& client, const std::string& cmd, const Json& args,
                  Reply reply) {
  try {
    // listen and unlisten only borrow the reply, so a throw inside them is still answered by the
    // catch below. The dispatcher and the dialog take it over, since they may answer after this
    // function has returned.
    switch (decide(cmd, caller, app_origin_)) {
      case Decision::Refuse: reply.error(acl_refusal(cmd)); return;
      case Decision::Dispatch: dispatcher_.dispatch(cmd, args, std::move(reply)); return;
      case Decision::EventListen: listen(client, args, reply); return;
      case Decision::EventUnlisten: unlisten(client, args, reply); return;
      case Decision::DialogOpen: open_dialog(args, std::move(reply)); return;
    }
  } catch (const std::exception& e) {
    reply.error(std::string("The command failed: ") + e.what());
  }
}

Result<Json> Router::read_now(const Caller& caller, const std::string& cmd, const Json& args) {
  // The built-in operations are refused here as well: a listen call decides to EventListen, not
  // Dispatch, and gets the refusal text.
  if (decide(cmd, caller, app_origin_) != Decision::Dispatch) return fail(acl_refusal(cmd));
  return dispatcher_.run_here(cmd, args);
}

void Router::listen(const std::string& client, const Json& args, Reply& reply) {
  auto a = Args::decode(kListen, args);
  if (!a) return reply.error(a.error().message);
  auto r = events_.listen(client, a->text("event"), a->u64("handler"));
  if (!r) return reply.error(r.error().message);
  // Echoes the page's own handler number, so a listen with handler 7 answers 7.
  reply.success(Json(a->u64("handler")));
}

void Router::unlisten(const std::string& client, const Json& args, Reply& reply) {
  auto a = Args::decode(kUnlisten, args);
  if (!a) return reply.error(a.error().message);
  events_.unlisten(client, a->u64("eventId"));
  reply.success(Json(nullptr));
}

void Router::open_dialog(const Json& args, Reply reply) {
  auto a = Args::decode(kDialogOpen, args);
  if (!a) return reply.error(a.error().message);
  auto opts = parse_dialog_options(a->optional_json("options"));
  if (!opts) return reply.error(opts.error().message);
  // Tested after the options, so malformed options get their own error even when there is no
  // provider.
  if (!dialogs_) return reply.error("The file dialog is not available.");
  bool multiple = opts->multiple;
  // std::function needs a copyable callable, so the moved reply sits in a shared_ptr. `multiple`
  // is copied out because opts may be gone by the time the choice arrives.
  auto shared = std::make_shared<Reply>(std::move(reply));
  dialogs_->open(*opts, [shared, multiple](DialogChoice choice) {
    // A cancelled dialog and an empty list both answer null. Otherwise the shape follows the
    // option, not the count: one path "/a" answers "/a" without `multiple` and ["/a"] with it.
    if (!choice || choice->empty()) return shared->success(Json(nullptr));
    if (!multiple) return shared->success(Json(choice->front()));
    Json list = Json::array();
    for (auto& p : *choice) list.push_back(p);
    shared->success(list);
  });
}

}  // namespace tovali::bridge
