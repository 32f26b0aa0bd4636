# The Qt 6 Widgets backend.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
set(QELT_BACKEND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Widgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Timer.cpp)
set(QELT_BACKEND_LIBRARIES Qt6::Widgets qelt::program_name)
