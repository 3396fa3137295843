# Installs the built libraries into a fresh prefix, then builds a downstream
# MPI program with find_package(Morvane COMPONENTS Mpi) and with pkg-config,
# and runs each on 4 processes. A project that links both flavors fails when
# it is configured. Inputs as Meta.cmake's, and MPIEXEC.
include(${CMAKE_CURRENT_LIST_DIR}/../support/Meta.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
set(mpirun "${MPIEXEC}" --allow-run-as-root --oversubscribe -np 4)

run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/installed" ${nested_args}
    "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/installed")
run(${mpirun} "${WORK_DIR}/installed/consumer" "${WORK_DIR}/installed.nc")
if(NOT last_output MATCHES "mpi consumer ok 4")
  message(FATAL_ERROR "find_package consumer: ${last_output}")
endif()

set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run(sh -c "'${CXX}' -std=c++20 '${SOURCE_DIR}/main.cpp' -o '${WORK_DIR}/pc-consumer' \
$(pkg-config --cflags --libs morvanempi${WIDTH}) -Wl,-rpath,$(pkg-config --variable=libdir morvanempi${WIDTH})")
run(${mpirun} "${WORK_DIR}/pc-consumer" "${WORK_DIR}/pc.nc")
if(NOT last_output MATCHES "mpi consumer ok 4")
  message(FATAL_ERROR "pkg-config consumer: ${last_output}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/both" ${nested_args}
                        "-DCMAKE_PREFIX_PATH=${prefix}"
                        "-DMORVANE_LINK=Morvane::Morvane;Morvane::MorvaneMpi"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "consumer links both Morvane::Morvane and Morvane::MorvaneMpi")
  message(FATAL_ERROR "a consumer of both flavors was configured (${rc}):\n${out}")
endif()
message(STATUS "mpi consumer ok 4 (find_package, pkg-config); both flavors refused")
