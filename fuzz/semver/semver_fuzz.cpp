// Input: one or two versions separated by a NUL byte. Whatever parses must print back as
// itself, and the orderings must be consistent with each other and with `differs`.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorva::semver;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view left = input.substr(0, nul);
  const std::string_view right = nul == std::string_view::npos ? left : input.substr(nul + 1);

  auto a = parse(left);
  auto b = parse(right);
  if (a && a->text() != left) __builtin_trap();
  if (!a || !b) return 0;
  const auto by_build = compare_with_build(*a, *b);
  if (by_build != (0 <=> compare_with_build(*b, *a))) __builtin_trap();
  if ((by_build != 0) != differs(*a, *b)) __builtin_trap();
  const auto precedence = compare_precedence(*a, *b);
  if (precedence != 0 && precedence != by_build) __builtin_trap();
  return 0;
}
