# Where the shell's libraries stand in the dynamic loader's lookup scope.
#
# Before main, the loader binds every symbol reference of every loaded object by searching the
# global scope: the executable, then its needed libraries breadth first. A few of WebKitGTK's
# dependencies bind tens of thousands of their own symbols that way (on Debian 12 the speech
# synthesis voice libflite_cmu_time_awb alone makes about 31,000 of a WebKitGTK program's 69,000
# bindings), and they come late in that order, so each lookup first passes 50 to 130 other
# objects. Naming them first in the executable's needed list moves them to the front of the
# scope: the same objects are loaded, nothing else changes, and the loader's work before main
# drops to about a third. None of the listed libraries defines a symbol that an object ahead of
# it in the usual order also defines, so every symbol still binds where it did.
#
# QORVA_LOAD_FIRST lists "<soname>|<Debian package>" pairs; a library that is not among
# WebKitGTK's dependencies at configure time is left out. Empty: the usual order. Sanitizer
# builds keep the usual order (their runtime must come first).
set(QORVA_LOAD_FIRST
    "libflite_cmu_time_awb.so.1|libflite1;libjavascriptcoregtk-6.0.so.1|libjavascriptcoregtk-6.0-1;libepoxy.so.0|libepoxy0;libsqlite3.so.0|libsqlite3-0;libyuv.so.0|libyuv0;libflite.so.1|libflite1;libflite_cmu_us_slt.so.1|libflite1;libflite_cmu_us_rms.so.1|libflite1;libflite_cmu_us_awb.so.1|libflite1;libasound.so.2|libasound2;libunistring.so.2|libunistring2;libgstreamer-1.0.so.0|libgstreamer1.0-0"
    CACHE STRING "Libraries the shell names first in its needed list, as soname|package pairs")

set(QORVA_LOAD_FIRST_FILES "")
set(QORVA_LOAD_FIRST_PACKAGES "")
if(QORVA_LOAD_FIRST AND NOT QORVA_SANITIZE AND NOT QORVA_SANITIZE_THREAD AND NOT QORVA_PORTABLE_ONLY)
  pkg_get_variable(qorva_webkit_libdir webkitgtk-6.0 libdir)
  find_library(QORVA_WEBKIT_LIBRARY NAMES webkitgtk-6.0 HINTS "${qorva_webkit_libdir}" NO_CACHE)
  execute_process(COMMAND ldd "${QORVA_WEBKIT_LIBRARY}" OUTPUT_VARIABLE qorva_webkit_deps
                  RESULT_VARIABLE qorva_ldd_status ERROR_QUIET)
  if(NOT qorva_ldd_status EQUAL 0)
    set(qorva_webkit_deps "")
  endif()
  foreach(pair IN LISTS QORVA_LOAD_FIRST)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 soname)
    list(GET pair 1 package)
    string(REPLACE "." "\\." pattern "${soname}")
    if(qorva_webkit_deps MATCHES "[\t ]${pattern} => ([^ \n]+)")
      list(APPEND QORVA_LOAD_FIRST_FILES "${CMAKE_MATCH_1}")
      list(APPEND QORVA_LOAD_FIRST_PACKAGES "${package}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES QORVA_LOAD_FIRST_PACKAGES)
endif()

# qorva_load_order(<target>): the target's needed list starts with QORVA_LOAD_FIRST.
function(qorva_load_order target)
  if(QORVA_LOAD_FIRST_FILES)
    # Link options come before the objects on the command line, so these are the first
    # libraries the linker meets and the first entries of the needed list.
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${QORVA_LOAD_FIRST_FILES}
                        "LINKER:--pop-state")
  endif()
endfunction()
