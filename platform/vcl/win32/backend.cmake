# The Win32 backend: user32 windows and gdi32 drawing; what assistive technology is told of a form
# through oleacc (MSAA), over COM (ole32, oleaut32 for its strings); the notification area through shell32.
set(QELT_BACKEND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Widgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Accessible.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Tray.cpp)
set(QELT_BACKEND_LIBRARIES user32 gdi32 shell32 oleacc ole32 oleaut32 uuid)
