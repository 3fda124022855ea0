# The layers of the helper and the build's check of them. Every file of a layer lists its
# includes of the helper's own headers by path (#include "observe/image.h"), so the path tells
# the layer of what it includes; a file that includes a layer its own may not use fails the
# build of its target, with both layers named. The check reads only the includes, once per
# target and again only when one of the target's files changes.

include(${CMAKE_CURRENT_LIST_DIR}/layer_of.cmake)

# From the bottom up: what else each layer's files may include (a layer may always include
# itself). The core areas (policy to input) hold the helper's decisions; the backends only
# translate the seam, so they see nothing above it.
set(HELPER_LAYER_USES_common "")
set(HELPER_LAYER_USES_seam common)
set(HELPER_LAYER_USES_policy common seam)
set(HELPER_LAYER_USES_observe common seam policy)
set(HELPER_LAYER_USES_indicator common seam policy)
# Keys are refused before they are sent when they are the panel's Stop shortcut.
set(HELPER_LAYER_USES_input common seam policy indicator)
set(HELPER_LAYER_USES_app common seam policy observe indicator input)
set(HELPER_LAYER_USES_posix common seam)
set(HELPER_LAYER_USES_sim common seam posix)
set(HELPER_LAYER_USES_x11 common seam posix)
set(HELPER_LAYER_USES_mac common seam posix)
# An entry point starts one front end over one backend (named where it is built).
set(HELPER_LAYER_USES_entry common seam policy observe indicator input app)
# Single files of another layer: the simulated desktop stands for macOS and shows its key
# translation and window levels, which are plain C++.
set(HELPER_LAYER_FILES_sim platform/mac/mac_keys.h platform/mac/mac_window_levels.h)

# Where the helper's includes are relative to.
if(NOT DEFINED HELPER_LAYER_ROOT)
  set(HELPER_LAYER_ROOT ${CMAKE_SOURCE_DIR}/src)
endif()
set(HELPER_LAYER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layer.cmake)
set(HELPER_LAYER_OF ${CMAKE_CURRENT_LIST_DIR}/layer_of.cmake)

# helper_check_layer(NAME LAYER [ALL] ROOT dir LIST file [USES layer...] FILES file...)
# A target NAME (built by default with ALL) that checks the includes of FILES (absolute paths) as files of LAYER, with the
# layers USES allowed besides the table's. ROOT is the directory includes are relative to;
# LIST is the file that lists FILES, named when a header of the layer is missing from it.
function(helper_check_layer name layer)
  cmake_parse_arguments(PARSE_ARGV 2 arg "ALL" "ROOT;LIST" "USES;FILES")
  if(NOT DEFINED HELPER_LAYER_TITLE_${layer})
    message(FATAL_ERROR "helper_check_layer: no layer named ${layer}")
  endif()
  set(LAYER ${layer})
  set(USES ${HELPER_LAYER_USES_${layer}} ${arg_USES})
  set(USE_FILES ${HELPER_LAYER_FILES_${layer}})
  set(ROOT ${arg_ROOT})
  set(LIST_FILE ${arg_LIST})
  set(FILES ${arg_FILES})
  set(config ${CMAKE_CURRENT_BINARY_DIR}/layers/${name}.cmake)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layers/${name}.checked)
  # Rewritten only when it changes, so that a new configure run checks nothing again.
  file(CONFIGURE OUTPUT ${config} CONTENT [[
set(LAYER "@LAYER@")
set(USES "@USES@")
set(USE_FILES "@USE_FILES@")
set(ROOT "@ROOT@")
set(LIST_FILE "@LIST_FILE@")
set(FILES "@FILES@")
]] @ONLY)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${config} -DSTAMP=${stamp} -P ${HELPER_LAYER_SCRIPT}
    DEPENDS ${arg_FILES} ${config} ${HELPER_LAYER_SCRIPT} ${HELPER_LAYER_OF}
    COMMENT "Checking the includes of layer ${layer} (${name})"
    VERBATIM)
  set(all)
  if(arg_ALL)
    set(all ALL)
  endif()
  add_custom_target(${name} ${all} DEPENDS ${stamp})
endfunction()

# helper_layer(TARGET LAYER [USES layer...])
# Checks the listed sources and headers of TARGET (from its directory's CMakeLists.txt) as
# files of LAYER before any of them is compiled.
function(helper_layer target layer)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "USES")
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(files)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cpp|h|mm)$")
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
      list(APPEND files ${source})
    endif()
  endforeach()
  file(RELATIVE_PATH list ${CMAKE_SOURCE_DIR} ${dir}/CMakeLists.txt)
  helper_check_layer(${target}_layer ${layer} ROOT ${HELPER_LAYER_ROOT} LIST ${list}
    USES ${arg_USES} FILES ${files})
  add_dependencies(${target} ${target}_layer)
endfunction()

# helper_listed_sources(OUT DIRECTORY [REQUIRE_LAYER])
# Sets OUT to the absolute paths of every source of the libraries and executables defined in
# DIRECTORY; with REQUIRE_LAYER, fails the configuration when one of them has no layer.
function(helper_listed_sources out dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "REQUIRE_LAYER" "" "")
  set(listed)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "LIBRARY|EXECUTABLE")
      continue()
    endif()
    if(arg_REQUIRE_LAYER AND NOT TARGET ${target}_layer)
      message(FATAL_ERROR "${target} (${dir}) has no layer: call helper_layer() after it")
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
      list(APPEND listed ${source})
    endforeach()
  endforeach()
  set(${out} ${listed} PARENT_SCOPE)
endfunction()

# helper_layers_complete(DIRECTORY... [EVERY_FILE] [ALSO file...])
# Fails the configuration when a library or executable defined in one of the directories has
# no layer, so that a new target cannot leave the check out; with EVERY_FILE also when a file
# under src/ is in none of their lists (nor in ALSO), so that a new file cannot be forgotten.
function(helper_layers_complete)
  cmake_parse_arguments(PARSE_ARGV 0 arg "EVERY_FILE" "" "ALSO")
  set(listed ${arg_ALSO})
  foreach(dir IN LISTS arg_UNPARSED_ARGUMENTS)
    helper_listed_sources(sources ${dir} REQUIRE_LAYER)
    list(APPEND listed ${sources})
  endforeach()
  if(NOT arg_EVERY_FILE)
    return()
  endif()
  # Found only to be compared with the lists; CONFIGURE_DEPENDS notices a new file at the next
  # build.
  file(GLOB_RECURSE present CONFIGURE_DEPENDS ${HELPER_LAYER_ROOT}/*.cpp ${HELPER_LAYER_ROOT}/*.h
    ${HELPER_LAYER_ROOT}/*.mm)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST listed)
      file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
      get_filename_component(dir ${shown} DIRECTORY)
      message(SEND_ERROR "${shown} is in no list: add it to ${dir}/CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# helper_tests_complete(DIRECTORIES dir...)
# Fails the configuration when a .cpp file under one of the directories is in no target of the
# top-level list, so that a test file cannot be silently left out of the build.
function(helper_tests_complete)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "DIRECTORIES")
  helper_listed_sources(listed ${CMAKE_SOURCE_DIR})
  foreach(dir IN LISTS arg_DIRECTORIES)
    file(GLOB_RECURSE present CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    foreach(file IN LISTS present)
      if(NOT file IN_LIST listed)
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
        message(SEND_ERROR "${shown} is in no test target: add it to CMakeLists.txt")
      endif()
    endforeach()
  endforeach()
endfunction()
