# The headless backend: no window system; what the layer asked of each control, on record.
set(QELT_BACKEND_SOURCES ${CMAKE_CURRENT_LIST_DIR}/Headless.cpp ${CMAKE_CURRENT_LIST_DIR}/HeadlessTray.cpp)
set(QELT_BACKEND_LIBRARIES qelt::program_name)
