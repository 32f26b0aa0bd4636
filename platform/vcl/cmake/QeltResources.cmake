# qelt_embed_resources(<target> BUNDLE <name> RESOURCES <resource-name> <file> ...)
# Makes <target> a static library holding the files as byte arrays, registered with the component layer
# under their resource names at start-up. A unit that needs them writes USERESOURCES(<name>).
set(QELT_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake CACHE INTERNAL "")

function(qelt_embed_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "BUNDLE" "RESOURCES")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(pairs "")
  set(files "")
  list(LENGTH ARG_RESOURCES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_RESOURCES ${i} name)
    list(GET ARG_RESOURCES ${j} file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND pairs "${name}=${file}")
    list(APPEND files ${file})
  endforeach()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DBUNDLE=${ARG_BUNDLE} "-DPAIRS=${pairs_arg}"
            -P ${QELT_EMBED_SCRIPT}
    DEPENDS ${files} ${QELT_EMBED_SCRIPT}
    COMMENT "Embedding resources of ${ARG_BUNDLE}"
    VERBATIM)
  add_library(${target} STATIC ${output})
  target_link_libraries(${target} PUBLIC qelt::vcl)
endfunction()
