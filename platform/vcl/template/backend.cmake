# The template: a backend that does nothing, with no window system to link. A new backend starts as a
# copy of this folder, named for its window system, and lists its own sources and libraries here.
set(QELT_BACKEND_SOURCES ${CMAKE_CURRENT_LIST_DIR}/Template.cpp)
set(QELT_BACKEND_LIBRARIES)
