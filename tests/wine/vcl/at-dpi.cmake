# cmake -DWINE=<wine> -DDPI=<dots per inch> -DPROGRAM=<test program> -DFILTER=<gtest filter> -P at-dpi.cmake
# Runs the tests of FILTER with Wine set to DPI, then puts the prefix's setting back.
set(key "HKCU\\Control Panel\\Desktop")
execute_process(COMMAND ${WINE} reg query ${key} /v LogPixels
                RESULT_VARIABLE missing OUTPUT_VARIABLE before ERROR_QUIET)
execute_process(COMMAND ${WINE} reg add ${key} /v LogPixels /t REG_DWORD /d ${DPI} /f
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "could not set the dpi: ${failed}")
endif()
execute_process(COMMAND ${WINE} ${PROGRAM} --gtest_filter=${FILTER} RESULT_VARIABLE result)
if(missing)
  execute_process(COMMAND ${WINE} reg delete ${key} /v LogPixels /f OUTPUT_QUIET)
else()
  string(REGEX MATCH "0x[0-9a-fA-F]+" value "${before}")
  math(EXPR value "${value}")
  execute_process(COMMAND ${WINE} reg add ${key} /v LogPixels /t REG_DWORD /d ${value} /f OUTPUT_QUIET)
endif()
if(result)
  message(FATAL_ERROR "tests at ${DPI} dpi failed: ${result}")
endif()
