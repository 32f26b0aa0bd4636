# cmake -DBUILD=<build dir> -DSTAGE=<empty dir> -P check-install.cmake
# Installs the desktop component into STAGE and checks that each file lands where udev and
# the desktop look for it.
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${STAGE}" --component desktop
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed: ${failed}")
endif()
set(expected
  lib/udev/rules.d/70-qelt-usb-audio.rules
  share/applications/qelt-monitor.desktop
  share/icons/hicolor/48x48/apps/qelt-monitor.png
  share/icons/hicolor/64x64/apps/qelt-monitor.png
  share/icons/hicolor/128x128/apps/qelt-monitor.png)
file(GLOB_RECURSE installed RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()
