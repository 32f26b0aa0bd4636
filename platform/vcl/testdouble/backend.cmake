# The test double: no window system; what the layer asked of each control, tray icon and menu, on record.
set(QELT_BACKEND_SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestDouble.cpp ${CMAKE_CURRENT_LIST_DIR}/TestDoubleTray.cpp)
set(QELT_BACKEND_LIBRARIES qelt::program_name)
