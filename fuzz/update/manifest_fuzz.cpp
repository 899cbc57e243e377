// Feeds arbitrary bodies to the manifest reader: JSON parsing, then the typed read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto json = qorva::update::parse_manifest_json(body);
  if (!json) return 0;
  auto manifest = qorva::update::read_manifest(*json);
  if (manifest) {
    // A manifest that was read is complete: a version, and a source for the archive.
    if (!manifest->platforms && (!manifest->url || !manifest->signature)) __builtin_trap();
    (void)manifest->version.text();
  }
  return 0;
}
