// The strict decoder accepts only canonical text, so decoding then encoding gives the input
// back; encoding then decoding gives the bytes back. The same for Z85.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/codec/base64.h"
#include "lib/codec/z85.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorva::codec;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto decoded = base64_decode(text); decoded && base64_encode(*decoded) != text) {
    __builtin_trap();
  }
  auto back = base64_decode(base64_encode(bytes));
  if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) {
    __builtin_trap();
  }

  if (auto decoded = z85_decode(text); decoded && z85_encode(*decoded) != text) __builtin_trap();
  const auto whole = bytes.first(size / 4 * 4);
  auto z85_back = z85_decode(z85_encode(whole));
  if (!z85_back || !std::equal(z85_back->begin(), z85_back->end(), whole.begin(), whole.end())) {
    __builtin_trap();
  }
  return 0;
}
