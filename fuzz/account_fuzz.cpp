// Readers of what the account service and the queue file hand us: the
// session reply (token payload included), the event queue, e-mail and
// query helpers and the base64url codec. A queue the reader accepts must
// come back unchanged through its writer; the codec must round-trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/account/client.h"
#include "core/account/queue.h"
#include "core/account/session.h"
#include "fuzz_support.h"
#include "util/json.h"
#include "util/text.h"

using namespace tovali;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto reply = parse_json(text);
      if (!reply.ok()) break;
      (void)sign_in_error_message(400, *reply);
      auto s = parse_session_response(*reply, 1700000000);
      if (s.ok()) {
        auto again = parse_session_json(to_compact_json(to_json(*s)));
        fuzz::check(again.ok() && *again == *s, "a parsed session does not survive its own file form");
      }
      break;
    }
    case 1: {
      auto rows = parse_event_queue(text);
      if (!rows.ok()) break;
      auto again = parse_event_queue(serialize_event_queue(*rows));
      fuzz::check(again.ok() && *again == *rows, "event queue changed across write and read");
      break;
    }
    case 2: {
      fuzz::check(base64url_decode(base64url_encode(text)) == std::string(text), "base64url does not round-trip");
      if (auto bytes = base64url_decode(text)) (void)base64url_encode(*bytes);
      (void)percent_encode(text);
      break;
    }
    case 3: {
      if (is_valid_email(text)) (void)normalize_email(text);
      (void)query_param(text, "code");
      (void)query_param(text, "state");
      break;
    }
  }
  return 0;
}
