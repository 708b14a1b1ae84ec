// libFuzzer target over the legacy bundle as `apply` and `verify` read it:
// the text decoded into records, then the format and id checks. A bundle
// that passes is written back to JSON and read again: what `export` would
// write of it must read back as the same bundle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/legacy_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlr::app;
  auto bundle = decode_bundle(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!bundle || !check_bundle_format(*bundle)) return 0;
  auto written = to_json(*bundle);
  if (!written) return 0;
  auto text = qlr::json::to_compact(*written);
  if (!text) std::abort();
  auto again = decode_bundle(*text);
  if (!again || !check_bundle_format(*again)) std::abort();
  auto rewritten = to_json(*again);
  if (!rewritten || !(*rewritten == *written)) std::abort();
  return 0;
}
