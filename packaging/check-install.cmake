# cmake -DBUILD=<build dir> -DSTAGE=<empty dir> -DCOMPONENT_ID=<id> -P check-install.cmake
# Installs everything into STAGE and checks that each file lands where udev, the desktop,
# software centres and man look for it.
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${STAGE}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed: ${failed}")
endif()
set(expected
  bin/qelt-monitor
  bin/qelt-status
  bin/qelt-tray
  lib/udev/rules.d/70-qelt-usb-audio.rules
  share/applications/qelt-monitor.desktop
  share/applications/qelt-tray.desktop
  share/doc/qelt-monitor/LICENSE
  share/icons/hicolor/48x48/apps/qelt-monitor.png
  share/icons/hicolor/64x64/apps/qelt-monitor.png
  share/icons/hicolor/128x128/apps/qelt-monitor.png
  share/man/man1/qelt-monitor.1
  share/man/man1/qelt-status.1
  share/man/man1/qelt-tray.1
  share/metainfo/${COMPONENT_ID}.metainfo.xml)
file(GLOB_RECURSE installed RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()
