// The strict JSON reader against its own writers: whatever it accepts must
// survive a compact and a pretty write unchanged, and whatever they write
// must read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "util/json.h"

using namespace tovali;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_json(text, JsonParseOptions{.max_depth = 64});
  if (!parsed.ok()) return 0;

  const std::string compact = to_compact_json(*parsed);
  const std::string pretty = to_pretty_json(*parsed);
  auto again = parse_json(compact, JsonParseOptions{.max_depth = 64});
  fuzz::check(again.ok(), "compact output does not read back");
  fuzz::check(*again == *parsed, "compact round trip changed the value");
  fuzz::check(to_compact_json(*again) == compact, "compact output is not stable");
  auto from_pretty = parse_json(pretty, JsonParseOptions{.max_depth = 64});
  fuzz::check(from_pretty.ok(), "pretty output does not read back");
  fuzz::check(*from_pretty == *parsed, "pretty round trip changed the value");
  return 0;
}
