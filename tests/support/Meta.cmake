# Shared by the tests that configure and build projects of their own
# (cmake -P scripts). Inputs: BUILD_DIR, PROJECT_SOURCE, TOOLCHAIN, CXX,
# BUILD_TYPE, WIDTH.
cmake_minimum_required(VERSION 3.25)

# Runs a command; fails with its output unless it exits 0. The output is left
# in `last_output`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# Sets `out` to the first group of REGEX in each line of `last_output` that
# matches it, in order.
function(matches_in_output regex out)
  string(REGEX REPLACE "\n$" "" lines "${last_output}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(found)
  foreach(line IN LISTS lines)
    if(line MATCHES "${regex}")
      list(APPEND found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Configure arguments that give a nested project this tree's compiler,
# toolchain (the i386 one for 32-bit) and build type.
set(nested_args "-DCMAKE_CXX_COMPILER=${CXX}")
if(TOOLCHAIN)
  list(APPEND nested_args --toolchain "${TOOLCHAIN}")
endif()
if(BUILD_TYPE)
  list(APPEND nested_args "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
endif()
if(WIDTH EQUAL 32)
  set(m_flag -m32)
else()
  set(m_flag -m64)
endif()
