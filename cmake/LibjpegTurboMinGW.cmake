# JPEG::JPEG for the Windows build: Debian ships no MinGW libjpeg, so the build fetches Debian's own
# libjpeg-turbo source package and cross-builds it once per build tree, static and without SIMD
# (the SIMD part needs nasm and gains nothing for one small logo).
include(ExternalProject)

# CMake looks for a relative toolchain file in the build tree first, then in the source tree.
set(toolchain ${CMAKE_TOOLCHAIN_FILE})
if(NOT IS_ABSOLUTE "${toolchain}")
  if(EXISTS ${CMAKE_BINARY_DIR}/${toolchain})
    set(toolchain ${CMAKE_BINARY_DIR}/${toolchain})
  else()
    set(toolchain ${CMAKE_SOURCE_DIR}/${toolchain})
  endif()
endif()

set(QELT_LIBJPEG_PREFIX ${CMAKE_BINARY_DIR}/libjpeg-turbo)
set(QELT_LIBJPEG_INSTALL ${QELT_LIBJPEG_PREFIX}/install)

ExternalProject_Add(qelt_libjpeg_turbo
  PREFIX ${QELT_LIBJPEG_PREFIX}
  DOWNLOAD_COMMAND ${CMAKE_CURRENT_LIST_DIR}/fetch-debian-source.sh
                   libjpeg-turbo libjpeg62-turbo-dev ${QELT_LIBJPEG_PREFIX}/apt <SOURCE_DIR>/tree
  SOURCE_SUBDIR tree
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
             -Wno-dev
  INSTALL_DIR ${QELT_LIBJPEG_INSTALL}
  # Only the library: its command-line tools would double the build time.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
  INSTALL_COMMAND
    ${CMAKE_COMMAND} -E make_directory <INSTALL_DIR>/lib <INSTALL_DIR>/include
    COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libjpeg.a <INSTALL_DIR>/lib/
    COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/jconfig.h <SOURCE_DIR>/tree/jerror.h
            <SOURCE_DIR>/tree/jmorecfg.h <SOURCE_DIR>/tree/jpeglib.h <INSTALL_DIR>/include/
  BUILD_BYPRODUCTS ${QELT_LIBJPEG_INSTALL}/lib/libjpeg.a
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# An imported target must name an include directory that exists when the build is generated.
file(MAKE_DIRECTORY ${QELT_LIBJPEG_INSTALL}/include)
add_library(JPEG::JPEG STATIC IMPORTED GLOBAL)
set_target_properties(JPEG::JPEG PROPERTIES
  IMPORTED_LOCATION ${QELT_LIBJPEG_INSTALL}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${QELT_LIBJPEG_INSTALL}/include)
add_dependencies(JPEG::JPEG qelt_libjpeg_turbo)
