# cmake -DPROGRAM=<executable> -DWORK=<scratch folder> -DQT_PLATFORMS=<Qt's platform plugin folder>
#       -P check-no-display.cmake
# Without a window system the program must end with 1 and one line on stderr that says why and
# what to do, whatever else Qt had to say: the display that cannot be opened and how to reach
# one, or the Qt platform plugin that is missing and the Debian package that brings it.
#
# "system" runs the program as built, with every platform plugin installed here. "no wayland"
# runs a copy whose qt.conf points Qt at a plugin folder with only xcb and offscreen, as on a
# system without qt6-wayland (QT_QPA_PLATFORM_PLUGIN_PATH cannot hide Qt's own folder).
get_filename_component(name "${PROGRAM}" NAME)
set(advice "start it from a desktop session, or over SSH forward the display with ssh -X")
set(runtime "${WORK}/runtime")
set(wayland_missing "the Qt platform plugin \"wayland\", which is not installed")
set(install_wayland "install the Debian package qt6-wayland")
# plugins|settings|what is wrong|what to do (the line joins the last two with "; ")
set(cases
  "system|nothing set|no display: neither DISPLAY nor WAYLAND_DISPLAY is set|${advice}"
  "system|DISPLAY=:65000|cannot open the display DISPLAY=:65000|${advice}"
  "system|WAYLAND_DISPLAY=qelt-none XDG_RUNTIME_DIR=${runtime}|cannot open the display WAYLAND_DISPLAY=qelt-none|${advice}"
  "system|QT_QPA_PLATFORM=xcb|cannot start the window system platform QT_QPA_PLATFORM=xcb|${advice}"
  "no wayland|WAYLAND_DISPLAY=wayland-0|WAYLAND_DISPLAY=wayland-0 needs ${wayland_missing}|${install_wayland}"
  # Qt falls back to xcb, which fails too: the plugin the session wanted is still the reason.
  "no wayland|WAYLAND_DISPLAY=wayland-0 DISPLAY=:65000|WAYLAND_DISPLAY=wayland-0 needs ${wayland_missing}|${install_wayland}"
  "no wayland|QT_QPA_PLATFORM=wayland|QT_QPA_PLATFORM=wayland names ${wayland_missing}|${install_wayland}"
  "no wayland|QT_QPA_PLATFORM=nosuch|QT_QPA_PLATFORM=nosuch names the Qt platform plugin \"nosuch\", which is not installed|unset QT_QPA_PLATFORM, or set it to one of: offscreen, xcb")

# A runtime folder with no compositor in it, so that libwayland itself has nothing to complain about.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${runtime}")
file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(copy "${WORK}/no-wayland")
file(MAKE_DIRECTORY "${copy}/plugins/platforms")
foreach(plugin libqxcb.so libqoffscreen.so)
  if(NOT EXISTS "${QT_PLATFORMS}/${plugin}")
    message(FATAL_ERROR "${QT_PLATFORMS}/${plugin} does not exist")
  endif()
  file(CREATE_LINK "${QT_PLATFORMS}/${plugin}" "${copy}/plugins/platforms/${plugin}" SYMBOLIC)
endforeach()
# Qt reads qt.conf beside the executable it resolves, so a symbolic link to the program would not do.
file(COPY "${PROGRAM}" DESTINATION "${copy}")
file(WRITE "${copy}/qt.conf" "[Paths]\nPlugins=${copy}/plugins\n")

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 plugins)
  list(GET case 1 settings)
  list(GET case 2 what)
  list(GET case 3 remedy)
  set(env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM --unset=XDG_SESSION_TYPE)
  if(NOT settings STREQUAL "nothing set")
    string(REPLACE " " ";" settings_list "${settings}")
    list(APPEND env ${settings_list})
  endif()
  set(program "${PROGRAM}")
  if(plugins STREQUAL "no wayland")
    set(program "${copy}/${name}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} "${program}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  set(expected "${name}: ${what}; ${remedy}\n")
  if(NOT status STREQUAL "1" OR NOT out STREQUAL "" OR NOT err STREQUAL expected)
    message(FATAL_ERROR "${plugins}, ${settings}: exit status ${status}, stdout '${out}', stderr\n'${err}'\nexpected exit status 1 and stderr\n'${expected}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
