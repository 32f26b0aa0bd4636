# The Win32 backend: user32 windows and gdi32 drawing.
set(QELT_BACKEND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Widgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Timer.cpp)
set(QELT_BACKEND_LIBRARIES user32 gdi32)
