// The page's call envelope and the asset path rules: any body or request
// path gives a decision, and a normalised path never climbs out of the table.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "host/bridge/assets.h"
#include "host/bridge/router.h"

using namespace tovali;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string path = in.ConsumeRandomLengthString(2048);
  const std::string body = in.ConsumeRemainingBytesAsString();

  auto msg = bridge::parse_page_message(body);
  if (msg.ok()) {
    // What the router hands on must be a well-formed call.
    fuzz::check(msg->args.is_object() || !msg->args.is_discarded(), "accepted call with discarded args");
    (void)bridge::reply_envelope(true, msg->args);
  }

  const std::string normalized = bridge::normalize_asset_path(path);
  for (const std::string& key : bridge::asset_lookup_keys(normalized)) {
    auto hit = bridge::get_embedded_asset(bridge::embedded_assets(), key);
    if (hit)
      fuzz::check(key.starts_with("/") && key.find("..") == std::string::npos,
                  "asset served for a key outside the table's form");
  }
  return 0;
}
