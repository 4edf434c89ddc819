// The strict JSON reader against its own writers: whatever it accepts must
// survive a compact and a pretty write unchanged, and whatever they write
// must read back; its direct string writer prints any bytes as the tree does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "util/json.h"
#include "util/json_records.h"

using namespace tovali;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The direct string writer prints any bytes as the tree does.
  std::string direct;
  append_json_string(direct, text);
  fuzz::check(direct == to_compact_json(Json(std::string(text))), "the direct string writer differs from the tree's");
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
