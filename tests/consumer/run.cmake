# Installs the built library into a fresh prefix, then builds and runs a
# downstream project against it twice: through find_package and through
# pkg-config.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(f include/Morvane/NcConverter.h include/Morvane/NcException.h
          lib/libMorvane${WIDTH}.so lib/cmake/Morvane/MorvaneConfig.cmake
          lib/pkgconfig/morvane${WIDTH}.pc)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(toolchain_arg)
if(TOOLCHAIN)
  set(toolchain_arg "--toolchain" "${TOOLCHAIN}")
endif()
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" ${toolchain_arg}
    "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/consumer" "${WORK_DIR}/cmake.nc")
if(NOT last_output MATCHES "consumer ok ${WIDTH} 9 Morvane::NcConverter::InqDimName")
  message(FATAL_ERROR "unexpected output: ${last_output}")
endif()

# Without CMake: pkg-config gives the flags.
if(WIDTH EQUAL 32)
  set(m -m32)
else()
  set(m -m64)
endif()
run(sh -c "c++ ${m} '${SOURCE_DIR}/main.cpp' -o '${WORK_DIR}/pc-consumer' $(PKG_CONFIG_PATH='${prefix}/lib/pkgconfig' pkg-config --cflags --libs morvane${WIDTH}) -Wl,-rpath,'${prefix}/lib'")
run("${WORK_DIR}/pc-consumer" "${WORK_DIR}/pc.nc")
if(NOT last_output MATCHES "consumer ok ${WIDTH} 9")
  message(FATAL_ERROR "unexpected output: ${last_output}")
endif()
message(STATUS "${last_output}")
