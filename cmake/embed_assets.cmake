# cmake -P script: compresses every file below DIR with the brotli tool (BROTLI) and writes
# OUT, a C++ source defining qorva::settings::embedded_assets(). Keys are "/" plus the path
# relative to DIR; entries are sorted by key (byte order) so lookups can bisect.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
set(arrays "")
set(entries "")
set(i 0)
foreach(rel ${files})
  set(tmp "${OUT}.${i}.br")
  execute_process(COMMAND "${BROTLI}" -c -q 11 "${DIR}/${rel}" OUTPUT_FILE "${tmp}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${DIR}/${rel}")
  endif()
  file(READ "${tmp}" hex HEX)
  file(REMOVE "${tmp}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const std::uint8_t kAsset${i}[] = {${bytes}};\n")
  string(APPEND entries "    {\"/${rel}\", kAsset${i}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from ${DIR} at build time; do not edit.
#include \"src/settings/asset_table.h\"

namespace qorva::settings {
namespace {
${arrays}
const AssetEntry kEntries[] = {
${entries}};
}  // namespace

const AssetTable& embedded_assets() {
  static const AssetTable table{kEntries, {}, {}};
  return table;
}

}  // namespace qorva::settings
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
