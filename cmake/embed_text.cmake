# cmake -P script: writes OUT, a C++ source whose function NS::NAME() returns IN's bytes.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN} at build time; do not edit.
#include <string_view>

namespace ${NS} {
namespace {
constexpr char kText[] = {${chars}};
}  // namespace

std::string_view ${NAME}() { return {kText, sizeof kText}; }

}  // namespace ${NS}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
