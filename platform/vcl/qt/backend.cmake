# The Qt 6 Widgets backend; QtDBus for the desktop's notification service.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus)
set(QELT_BACKEND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Widgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tray.cpp)
set(QELT_BACKEND_LIBRARIES Qt6::Widgets Qt6::DBus qelt::program_name)
