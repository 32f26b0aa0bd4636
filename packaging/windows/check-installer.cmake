# cmake -DCPACK=<cpack> -DBUILD=<build dir> -DWINE=<wine> -DVERSION=<version> -P check-installer.cmake
# Makes the installer and runs it silently (/S) in the Wine prefix ($WINEPREFIX): the programs must
# land in Program Files with their Start-menu entry and uninstaller, and the installed programs must
# list them with name, version, publisher and icon. Then the uninstaller runs silently as Windows
# starts it, from the entry's UninstallString: afterwards the prefix's files and the registry where
# programs keep things must be as they were before the install, but for what Windows itself keeps
# (the uninstaller's copy of itself in the temp folder, which Windows deletes when it next starts).
cmake_policy(VERSION 3.25) # file(GLOB_RECURSE) does not follow Wine's links into the home directory

set(product "Qelt USB Audio monitor")
set(key "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${product}")
set(drive "$ENV{WINEPREFIX}/drive_c")
set(folder "${drive}/Program Files/${product}")
set(menu "${drive}/ProgramData/Microsoft/Windows/Start Menu/Programs/${product}")
set(pending_key "HKLM\\System\\CurrentControlSet\\Control\\Session Manager")
set(work "${BUILD}/installer/check")
if("$ENV{WINEPREFIX}" STREQUAL "")
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()
# Wine's menu builder would mirror each shortcut into the Linux desktop's menus, outside the prefix.
set(ENV{WINEDLLOVERRIDES} "$ENV{WINEDLLOVERRIDES};winemenubuilder.exe=d")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}\n${output}")
  endif()
endfunction()

# The value of a registry value as `reg query` prints it (empty when there is none).
function(query_value var path name)
  execute_process(COMMAND ${WINE} reg query "${path}" /v "${name}" OUTPUT_VARIABLE out ERROR_QUIET)
  set(value "")
  if(out MATCHES "    ${name}    REG_[A-Z_]+    ([^\r\n]*)")
    set(value "${CMAKE_MATCH_1}")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

function(expect_installed installed)
  foreach(file "${folder}/qelt-monitor.exe" "${folder}/qelt-status.exe" "${folder}/qelt-tray.exe" "${folder}/Uninstall.exe"
               "${menu}/${product}.lnk" "${menu}/Qelt USB Audio indicator.lnk" "${menu}/Uninstall.lnk")
    if(installed AND NOT EXISTS "${file}")
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  execute_process(COMMAND ${WINE} reg query "${key}" RESULT_VARIABLE missing OUTPUT_VARIABLE entry ERROR_QUIET)
  if(installed AND missing)
    message(FATAL_ERROR "no entry in the installed programs")
  elseif(NOT installed AND NOT missing)
    message(FATAL_ERROR "the installed programs still list it:\n${entry}")
  endif()
endfunction()

# Windows' temp folder, where the uninstaller runs a copy of itself from.
execute_process(COMMAND ${WINE} cmd /c echo %TEMP% OUTPUT_VARIABLE temp_windows OUTPUT_STRIP_TRAILING_WHITESPACE)
string(STRIP "${temp_windows}" temp_windows)
string(REGEX REPLACE "^[Cc]:\\\\" "" temp "${temp_windows}")
string(REPLACE "\\" "/" temp "${temp}")
if(temp STREQUAL "" OR NOT IS_DIRECTORY "${drive}/${temp}")
  message(FATAL_ERROR "no temp folder: '${temp_windows}'")
endif()

# The prefix as an installer may change it: every file and folder under C: but the temp folder, and
# the registry keys programs keep their things in (HKCR is HKLM\Software\Classes, the PATH is in the
# Environment keys) but Software\Wine, which is Wine's own; as text in <name>.files and <name>.reg.
function(snapshot name)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${drive}" "${drive}/*")
  list(FILTER entries EXCLUDE REGEX "^${temp}(/|$)")
  list(SORT entries)
  list(JOIN entries "\n" entries)
  file(WRITE "${work}/${name}.files" "${entries}\n")

  set(keys "${pending_key}\\Environment" "HKCU\\Environment")
  set(listings "")
  foreach(root HKLM HKCU)
    execute_process(COMMAND ${WINE} reg query "${root}\\Software" OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not list ${root}\\Software")
    endif()
    string(REPLACE "\r" "" listing "${listing}")
    string(APPEND listings "${listing}")
    string(REGEX MATCHALL "HKEY_[A-Z_]+\\\\Software\\\\[^\n]+" subkeys "${listing}")
    list(FILTER subkeys EXCLUDE REGEX "\\\\Wine$")
    list(APPEND keys ${subkeys})
  endforeach()
  # One Wine process for all of them: each start takes a second.
  set(exports "")
  set(i 0)
  foreach(reg_key ${keys})
    string(APPEND exports "reg export \"${reg_key}\" \"Z:${work}/${name}.${i}.reg\" /y\r\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(WRITE "${work}/${name}.cmd" "@echo off\r\n${exports}")
  run(${WINE} cmd /c "Z:${work}/${name}.cmd")
  file(WRITE "${work}/${name}.reg" "${listings}")
  math(EXPR last "${i} - 1")
  foreach(i RANGE ${last})
    execute_process(COMMAND iconv -f UTF-16 -t UTF-8 "${work}/${name}.${i}.reg" OUTPUT_VARIABLE text RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not read the registry export ${work}/${name}.${i}.reg")
    endif()
    string(REPLACE "\r" "" text "${text}")
    file(APPEND "${work}/${name}.reg" "${text}")
  endforeach()
endfunction()

function(expect_as_before name)
  set(differences "")
  foreach(kind files reg)
    execute_process(COMMAND diff -u "${work}/before.${kind}" "${work}/${name}.${kind}" OUTPUT_VARIABLE diff RESULT_VARIABLE differ)
    if(differ)
      string(APPEND differences "${diff}")
    endif()
  endforeach()
  if(NOT differences STREQUAL "")
    message("${differences}")
    message(FATAL_ERROR "the install and uninstall left behind (+) or took away (-) the above")
  endif()
endfunction()

# What a run stopped half-way left behind would make the installer offer to uninstall first.
execute_process(COMMAND ${WINE} reg delete "${key}" /f OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINE} reg delete "HKLM\\Software\\Qelt" /f OUTPUT_QUIET ERROR_QUIET)
file(REMOVE_RECURSE "${folder}" "${menu}" "${work}")
file(MAKE_DIRECTORY "${work}")
# Earlier uninstallers' copies: Wine deletes them when its server next starts, as Windows does when it
# next starts, but not the folders they were in.
file(GLOB copies LIST_DIRECTORIES true "${drive}/${temp}/~nsu*")
if(copies)
  file(REMOVE_RECURSE ${copies})
endif()

run(${CPACK} -G NSIS --config "${BUILD}/CPackConfig.cmake" -B "${BUILD}/installer")
file(GLOB installer "${BUILD}/installer/qelt-monitor-*-setup.exe")

snapshot(before)
query_value(pending_before "${pending_key}" PendingFileRenameOperations)

run(${WINE} ${installer} /S)
expect_installed(YES)
set(install_folder "C:\\Program Files\\${product}")
foreach(name_value "DisplayName=${product} ${VERSION}" "DisplayVersion=${VERSION}" "Publisher=Qelt"
                   "DisplayIcon=${install_folder}\\qelt-monitor.exe"
                   "UninstallString=\"${install_folder}\\Uninstall.exe\"")
  string(FIND "${name_value}" "=" at)
  string(SUBSTRING "${name_value}" 0 ${at} name)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${name_value}" ${at} -1 expected)
  query_value(value "${key}" ${name})
  if(NOT value STREQUAL expected)
    message(FATAL_ERROR "the installed programs' entry has ${name} '${value}', not '${expected}'")
  endif()
endforeach()

# As Windows' "Apps & features" runs it. The uninstaller copies itself to the temp folder, starts the
# copy and returns at once: the copy's work is done when the last of it is gone.
query_value(uninstall "${key}" UninstallString)
string(REGEX REPLACE "^\"(.*)\"$" "\\1" uninstall "${uninstall}")
run(${WINE} "${uninstall}" /S)
string(TIMESTAMP started "%s")
while(TRUE)
  if(NOT EXISTS "${folder}" AND NOT EXISTS "${menu}")
    execute_process(COMMAND ${WINE} reg query "${key}" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
    if(missing)
      break()
    endif()
  endif()
  string(TIMESTAMP now "%s")
  math(EXPR waited "${now} - ${started}")
  if(waited GREATER 120)
    break()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.2)
endwhile()
expect_installed(NO)
snapshot(after)
expect_as_before(after)

# The one thing left for Windows to do at its next start: delete the uninstaller's copy. Anything else
# it was asked to delete then (a file the uninstaller could not remove) would be left behind till then.
query_value(pending_after "${pending_key}" PendingFileRenameOperations)
string(REPLACE "\\0" ";" pending "${pending_after}")
string(REPLACE "\\0" ";" pending_earlier "${pending_before}")
list(REMOVE_ITEM pending "" ${pending_earlier})
foreach(file ${pending})
  string(FIND "${file}" "\\??\\${temp_windows}\\~nsu" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "left for Windows to delete when it next starts: ${file}")
  endif()
endforeach()
