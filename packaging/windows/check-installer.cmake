# cmake -DCPACK=<cpack> -DBUILD=<build dir> -DWINE=<wine> -P check-installer.cmake
# Makes the installer and runs it silently in the Wine prefix ($WINEPREFIX): the program must land
# in Program Files with its Start-menu entry, uninstaller and entry in the installed programs; the
# uninstaller must take all of them away again.
set(key "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelt USB Audio monitor")
set(drive "$ENV{WINEPREFIX}/drive_c")
set(folder "${drive}/Program Files/Qelt USB Audio monitor")
set(menu "${drive}/ProgramData/Microsoft/Windows/Start Menu/Programs/Qelt USB Audio monitor")
if("$ENV{WINEPREFIX}" STREQUAL "")
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}\n${output}")
  endif()
endfunction()

function(expect_installed yes)
  foreach(file "${folder}/qelt-monitor.exe" "${folder}/qelt-status.exe" "${folder}/Uninstall.exe" "${menu}/Qelt USB Audio monitor.lnk"
               "${menu}/Uninstall.lnk")
    if(yes AND NOT EXISTS "${file}")
      message(FATAL_ERROR "not installed: ${file}")
    elseif(NOT yes AND EXISTS "${file}" AND NOT file MATCHES "/Uninstall.exe$")
      message(FATAL_ERROR "left behind: ${file}")
    endif()
  endforeach()
  execute_process(COMMAND ${WINE} reg query "${key}" /v UninstallString RESULT_VARIABLE missing
                  OUTPUT_VARIABLE entry ERROR_QUIET)
  if(yes AND (missing OR NOT entry MATCHES "Uninstall.exe"))
    message(FATAL_ERROR "no entry in the installed programs:\n${entry}")
  elseif(NOT yes AND NOT missing)
    message(FATAL_ERROR "the installed programs still list it:\n${entry}")
  endif()
endfunction()

# What a run stopped half-way left behind would make the installer offer to uninstall first.
execute_process(COMMAND ${WINE} reg delete "${key}" /f OUTPUT_QUIET ERROR_QUIET)
file(REMOVE_RECURSE "${folder}" "${menu}")

run(${CPACK} -G NSIS --config "${BUILD}/CPackConfig.cmake" -B "${BUILD}/installer")
file(GLOB installer "${BUILD}/installer/qelt-monitor-*-setup.exe")
run(${WINE} ${installer} /S)
expect_installed(YES)
# _?= keeps the uninstaller in place, so that the call returns when it is done (it then cannot
# remove itself).
run(${WINE} "${folder}/Uninstall.exe" /S "_?=C:\\Program Files\\Qelt USB Audio monitor")
expect_installed(NO)
file(REMOVE_RECURSE "${folder}")
