# Configures the parent project of tests/subproject around this source tree
# (MODE add_subdirectory or fetchcontent), then checks that it lists no test,
# that no compile command carries -Werror, and that its program runs.
include(${CMAKE_CURRENT_LIST_DIR}/../support/Meta.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
set(build "${WORK_DIR}/build")
if(MODE STREQUAL "fetchcontent")
  # Also configured without a build type: Morvane must not set one.
  list(FILTER nested_args EXCLUDE REGEX "^-DCMAKE_BUILD_TYPE=")
  set(mode_args "-DFETCHCONTENT_SOURCE_DIR_MORVANE=${PROJECT_SOURCE}"
                "-DMORVANE_GIT=${PROJECT_SOURCE}")
else()
  set(mode_args "-DMORVANE_SOURCE=${PROJECT_SOURCE}")
endif()
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" ${nested_args} ${mode_args}
    -DMODE=${MODE} -DWIDTH=${WIDTH} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run(${CMAKE_COMMAND} --build "${build}")
run(${CMAKE_CTEST_COMMAND} -N --test-dir "${build}")
if(NOT last_output MATCHES "Total Tests: 0")
  message(FATAL_ERROR "the parent project lists tests of Morvane:\n${last_output}")
endif()
file(READ "${build}/compile_commands.json" commands)
if(commands MATCHES "-Werror")
  message(FATAL_ERROR "a compile command inside the parent project has -Werror")
endif()
run("${build}/app" "${WORK_DIR}/app.nc")
if(NOT last_output MATCHES "consumer ok ${WIDTH} 9 consumer ${VERSION}")
  message(FATAL_ERROR "unexpected output: ${last_output}")
endif()
message(STATUS "${MODE}: ${last_output}")
