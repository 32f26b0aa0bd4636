# Which platform the build is for, chosen here and nowhere else; every other CMake file asks
# QELT_UI_BACKEND and QELT_DEVICE_STACK.
#   QELT_UI_BACKEND    the component layer's backend: qt (Qt 6 Widgets), win32 (user32 and gdi32),
#                      testdouble (no window system: a record of each control, for tests) or
#                      template (does nothing: what a new backend starts from)
#   QELT_DEVICE_STACK  what the device code runs on: windows (the real platform and the device's
#                      own driver) or standin (the Windows-shaped layer, the driver stand-in over
#                      libusb for the monitor and over the simulated bus for the demo and tests)
#   QELT_SYSTEM        not a choice: the system the programs are built for, windows or posix, for
#                      what follows from it alone (libjpeg built for Windows, the program's name)
if(WIN32)
  set(QELT_SYSTEM windows)
  set(qelt_default_ui win32)
  set(qelt_default_stack windows)
else()
  set(QELT_SYSTEM posix)
  set(qelt_default_ui qt)
  set(qelt_default_stack standin)
endif()
set(QELT_UI_BACKEND ${qelt_default_ui} CACHE STRING "Component layer backend: qt, win32, testdouble or template")
set_property(CACHE QELT_UI_BACKEND PROPERTY STRINGS qt win32 testdouble template)
set(QELT_DEVICE_STACK ${qelt_default_stack} CACHE STRING "Device stack: windows or standin")
set_property(CACHE QELT_DEVICE_STACK PROPERTY STRINGS windows standin)

if(NOT QELT_UI_BACKEND MATCHES "^(qt|win32|testdouble|template)$")
  message(FATAL_ERROR "QELT_UI_BACKEND is '${QELT_UI_BACKEND}': qt, win32, testdouble or template")
endif()
if(NOT QELT_DEVICE_STACK MATCHES "^(windows|standin)$")
  message(FATAL_ERROR "QELT_DEVICE_STACK is '${QELT_DEVICE_STACK}': windows or standin")
endif()
if(QELT_UI_BACKEND STREQUAL "win32" AND NOT WIN32)
  message(FATAL_ERROR "QELT_UI_BACKEND=win32 needs a Windows build (cmake/mingw-w64-x86_64.cmake)")
endif()
if(QELT_WITH_TESTS AND QELT_SYSTEM STREQUAL "posix" AND NOT QELT_UI_BACKEND STREQUAL "qt")
  # They build the test double and the template beside qt, and run on each.
  message(FATAL_ERROR "The Linux tests run on QELT_UI_BACKEND=qt: build ${QELT_UI_BACKEND} with -DQELT_WITH_TESTS=OFF")
endif()
if(QELT_DEVICE_STACK STREQUAL "windows" AND NOT WIN32)
  message(FATAL_ERROR "QELT_DEVICE_STACK=windows needs a Windows build (cmake/mingw-w64-x86_64.cmake)")
endif()
if(QELT_DEVICE_STACK STREQUAL "standin" AND WIN32)
  message(FATAL_ERROR "QELT_DEVICE_STACK=standin is the Linux stand-in; a Windows build uses the real platform")
endif()

# A summary, as the last lines of the configure step.
function(qelt_print_summary)
  get_property(checks GLOBAL PROPERTY QELT_SUMMARY_LINES)
  message(STATUS "")
  message(STATUS "qelt ${PROJECT_VERSION}, configured for ${CMAKE_SYSTEM_NAME} (${QELT_SYSTEM}, ${CMAKE_BUILD_TYPE})")
  message(STATUS "  component layer backend  ${QELT_UI_BACKEND}")
  message(STATUS "  device stack             ${QELT_DEVICE_STACK}")
  message(STATUS "  tests                    ${QELT_WITH_TESTS}")
  message(STATUS "  warnings as errors       ${QELT_WITH_WERROR}")
  message(STATUS "  sanitizers               ${QELT_WITH_SANITIZERS}")
  foreach(line IN LISTS checks)
    message(STATUS "  ${line}")
  endforeach()
  message(STATUS "")
endfunction()

# Adds a line to the summary, such as whether an optional check runs.
function(qelt_summary_line text)
  set_property(GLOBAL APPEND PROPERTY QELT_SUMMARY_LINES "${text}")
endfunction()
