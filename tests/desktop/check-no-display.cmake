# cmake -DPROGRAM=<executable> -P check-no-display.cmake
# Without a window system the program must end with 1 and one line on stderr that says what is
# missing and that QT_QPA_PLATFORM=offscreen exists, whatever else Qt had to say.
get_filename_component(name "${PROGRAM}" NAME)
set(cases
  "nothing set|no display: neither DISPLAY nor WAYLAND_DISPLAY is set"
  "DISPLAY=:65000|cannot open the display DISPLAY=:65000"
  "QT_QPA_PLATFORM=nosuch|cannot start the window system platform QT_QPA_PLATFORM=nosuch")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 setting)
  list(GET case 1 what)
  set(env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM)
  if(NOT setting STREQUAL "nothing set")
    list(APPEND env "${setting}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} "${PROGRAM}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  set(expected "${name}: ${what}; to run without a display, set QT_QPA_PLATFORM=offscreen\n")
  if(NOT status STREQUAL "1" OR NOT out STREQUAL "" OR NOT err STREQUAL expected)
    message(FATAL_ERROR "${setting}: exit status ${status}, stdout '${out}', stderr\n'${err}'\nexpected exit status 1 and stderr\n'${expected}'")
  endif()
endforeach()
