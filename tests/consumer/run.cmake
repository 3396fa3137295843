# Installs the built library into a fresh prefix, then builds and runs a
# downstream project against it: find_package with the generic target and
# with the width's target, find_package of the build tree, and pkg-config as
# the README shows it. A C++17 compile of either public header stops first on
# the headers' own error.
include(${CMAKE_CURRENT_LIST_DIR}/../support/Meta.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(expected "consumer ok ${WIDTH} 9 consumer ${VERSION} Morvane::NcConverter::InqDimName")

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(f include/Morvane/NcConverter.h include/Morvane/NcException.h include/Morvane/Version.h
          lib/libMorvane${WIDTH}.so lib/cmake/Morvane/MorvaneConfig.cmake
          lib/pkgconfig/morvane${WIDTH}.pc)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# One licence, whatever the components; the 32-bit tree adds its toolchain.
file(GLOB_RECURSE licences RELATIVE "${prefix}" "${prefix}/share/*")
if(NOT licences STREQUAL "share/doc/Morvane/LICENSE")
  message(FATAL_ERROR "the prefix holds ${licences} instead of share/doc/Morvane/LICENSE alone")
endif()
if(WIDTH EQUAL 32 AND NOT EXISTS "${prefix}/lib/cmake/Morvane/i386-linux-gnu.cmake")
  message(FATAL_ERROR "not installed: lib/cmake/Morvane/i386-linux-gnu.cmake")
endif()

function(expect_consumer_output)
  if(NOT last_output MATCHES "${expected}")
    message(FATAL_ERROR "expected \"${expected}\", got: ${last_output}")
  endif()
endfunction()

# consumer(NAME CONFIGURE-ARGS...): the project of tests/consumer, built and run.
function(consumer name)
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/${name}" ${nested_args} ${ARGN})
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/${name}")
  run("${WORK_DIR}/${name}/consumer" "${WORK_DIR}/${name}.nc")
  expect_consumer_output()
endfunction()
consumer(installed "-DCMAKE_PREFIX_PATH=${prefix}")
consumer(installed-width "-DCMAKE_PREFIX_PATH=${prefix}" "-DMORVANE_LINK=Morvane::Morvane${WIDTH}")
consumer(build-tree "-DMorvane_DIR=${BUILD_DIR}")

# Without CMake. The .pc file leaves the language level to the user and
# names nothing of netCDF (the headers need none; there is no i386 netcdf.pc).
set(pc "${prefix}/lib/pkgconfig/morvane${WIDTH}.pc")
file(READ "${pc}" pc_text)
if(pc_text MATCHES "(Cflags|Libs):[^\n]*-std=|Requires")
  message(FATAL_ERROR "${pc} names a language level or a requirement:\n${pc_text}")
endif()
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
set(pkg "pkg-config")
run(sh -c "'${CXX}' ${m_flag} -std=c++20 '${SOURCE_DIR}/main.cpp' -o '${WORK_DIR}/pc-consumer' \
$(${pkg} --cflags --libs morvane${WIDTH}) -Wl,-rpath,$(${pkg} --variable=libdir morvane${WIDTH})")
run("${WORK_DIR}/pc-consumer" "${WORK_DIR}/pc.nc")
expect_consumer_output()

foreach(header NcConverter.h NcException.h)
  file(WRITE "${WORK_DIR}/cxx17.cpp" "#include <Morvane/${header}>\n")
  execute_process(COMMAND "${CXX}" ${m_flag} -std=c++17 -fsyntax-only "-I${prefix}/include"
                          "${WORK_DIR}/cxx17.cpp"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX MATCH "error:[^\n]*" first_error "${out}")
  if(rc EQUAL 0 OR NOT first_error MATCHES "Morvane needs C\\+\\+20")
    message(FATAL_ERROR "C++17 compile of ${header}: first error \"${first_error}\"\n${out}")
  endif()
endforeach()
message(STATUS "${last_output}")
