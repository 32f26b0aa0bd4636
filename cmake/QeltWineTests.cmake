# Tests of the Windows build run under Wine, in a Wine prefix of the build tree's own. The fixture
# qelt_wine (tests/wine/driver) makes and prepares the prefix once and keeps it, starts its
# server off the test runner's pipes with the test driver running, and stops the server after the
# last test that requires it: every test that runs under Wine must require it, or it could be
# stopped mid-run.
if(NOT QELT_WINE)
  message(FATAL_ERROR "The Windows tests run under Wine: install wine64 or build with -DQELT_WITH_TESTS=OFF")
endif()
# Wine's ALSA driver lets alsa-lib write its complaints to standard error on a machine without a
# sound card, where the programs' own standard error is checked; the tests' audio endpoints come
# through Wine's PulseAudio driver.
set(QELT_WINE_ENVIRONMENT
  WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winealsa.drv=)

# add_test for a test that runs under Wine: in the prefix, after the fixture has prepared it.
function(qelt_add_wine_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED qelt_wine ENVIRONMENT "${QELT_WINE_ENVIRONMENT}")
endfunction()

# add_test for a test that runs under Wine on X screens of its own, SCREENS (WIDTHxHEIGHT+X+Y, comma
# separated, the primary first) with WORK_AREA (LEFT,TOP,WIDTH,HEIGHT of a single screen, or -), at
# DPI dots per inch: Wine keeps the screens its server first met, so these run in a prefix of their
# own whose server starts and stops with each run (tests/wine/vcl/on-screen.sh), one run at a time,
# outside the fixture.
function(qelt_add_wine_screen_test name screens work_area dpi)
  add_test(NAME ${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine/vcl/on-screen.sh ${screens} ${work_area} ${dpi} ${QELT_WINE}
            ${QELT_WINESERVER} ${ARGN})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK qelt_screen_prefix
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-screen;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()
