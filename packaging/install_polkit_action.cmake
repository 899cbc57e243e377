# Install step of the "polkit" component (included by cmake_install.cmake): writes the update's
# polkit action, with the swap helper's installed path as its exec.path, into
# $DESTDIR/usr/share/polkit-1/actions when the prefix is a system-wide one. Anywhere else it
# says why it writes nothing; pkexec then shows its own text and the update works the same.
#   QORVA_POLICY_TEMPLATE   the action file with __QORVA_SWAP_HELPER__ in place of the path
#   QORVA_POLICY_NAME       its file name
#   QORVA_SWAP_HELPER_PATH  the helper's path once installed (without DESTDIR)
set(actions "$ENV{DESTDIR}/usr/share/polkit-1/actions")
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/(usr|opt)(/|$)")
  message(STATUS "Not installing the polkit action: ${CMAKE_INSTALL_PREFIX} is not a system-wide prefix")
  return()
endif()
if("$ENV{DESTDIR}" STREQUAL "" AND NOT IS_DIRECTORY "${actions}")
  message(STATUS "Not installing the polkit action: there is no ${actions} (polkit is not installed)")
  return()
endif()
file(READ "${QORVA_POLICY_TEMPLATE}" text)
set(helper "${QORVA_SWAP_HELPER_PATH}")
# The path as XML character data.
string(REPLACE "&" "&amp;" helper "${helper}")
string(REPLACE "<" "&lt;" helper "${helper}")
string(REPLACE ">" "&gt;" helper "${helper}")
string(REPLACE "__QORVA_SWAP_HELPER__" "${helper}" text "${text}")
message(STATUS "Installing: ${actions}/${QORVA_POLICY_NAME}")
file(MAKE_DIRECTORY "${actions}")
file(WRITE "${actions}/${QORVA_POLICY_NAME}" "${text}")
file(CHMOD "${actions}/${QORVA_POLICY_NAME}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
