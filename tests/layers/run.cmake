# The layer check test: configures the project beside this file in WORK_DIR with GENERATOR (and
# MAKE_PROGRAM) and builds each case's target; a case fails when its build's outcome is not the
# expected one.
#   cmake -DHELPER_SOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DMAKE_PROGRAM=... -P run.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DHELPER_SOURCE_DIR=${HELPER_SOURCE_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the layer check project failed:\n${output}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cases.cmake)
set(failed "")
foreach(case IN LISTS LAYER_CASES)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 3 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target ${name}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      list(APPEND failed ${name})
      message(NOTICE "${name}: expected to build, failed:\n${output}")
    endif()
  else()
    string(FIND "${output}" "src/${file}:2: error: " at_line)
    string(FIND "${output}" "${expected}" at_text)
    if(status EQUAL 0 OR at_line EQUAL -1 OR at_text EQUAL -1)
      list(APPEND failed ${name})
      message(NOTICE "${name}: expected to fail at src/${file}:2 with\n  ${expected}\n"
        "exit status ${status}, output:\n${output}")
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "layer check cases that went wrong: ${failed}")
endif()
list(LENGTH LAYER_CASES count)
message(NOTICE "${count} layer check cases as expected")
