# Builds this width's Debian packages in a tree of their own (prefix /usr,
# library only, this tree's compiler, toolchain and build type), then checks
# each with dpkg-deb: the files against tests/package/<package>.txt
# (@VERSION@ stands for the version, @CONFIG@ for
# the build type) and the control fields. The packages
# stay in WORK_DIR/build/packages for scripts/deb.sh.
include(${CMAKE_CURRENT_LIST_DIR}/../support/Meta.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
set(build "${WORK_DIR}/build")
run(${CMAKE_COMMAND} -S "${PROJECT_SOURCE}" -B "${build}" ${nested_args}
    -DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_INSTALL_LIBDIR=lib/${MULTIARCH}" -DBUILD_TESTING=OFF -DMORVANE_BUILD_EXAMPLES=OFF)
run(${CMAKE_COMMAND} --build "${build}")
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} WORKING_DIRECTORY "${build}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}")
endif()

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
string(TOLOWER "${BUILD_TYPE}" config)
if(NOT config)
  set(config noconfig)
endif()
if(WIDTH EQUAL 32)
  set(arch i386)
else()
  set(arch amd64)
endif()
set(runtime libmorvane${WIDTH}-${major})
set(dev libmorvane${WIDTH}-dev)
set(common libmorvane-dev-common)

# check_package(NAME ARCH FIELD-REGEX...): the files and control fields of
# NAME_VERSION_ARCH.deb.
function(check_package name pkg_arch)
  set(deb "${build}/packages/${name}_${VERSION}_${pkg_arch}.deb")
  if(NOT EXISTS "${deb}")
    file(GLOB made "${build}/packages/*.deb")
    message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
  endif()
  run(dpkg-deb -c "${deb}")
  # Directories aside; "perms owner size date time path[ -> target]".
  matches_in_output("^[-l][^ ]+ +[^ ]+ +[0-9]+ +[^ ]+ +[^ ]+ +(.+)$" files)
  list(SORT files)
  file(STRINGS "${EXPECTED_DIR}/${name}.txt" expected)
  list(TRANSFORM expected REPLACE "@VERSION@" "${VERSION}")
  list(TRANSFORM expected REPLACE "@CONFIG@" "${config}")
  list(SORT expected)
  if(NOT files STREQUAL expected)
    list(JOIN files "\n  " got)
    list(JOIN expected "\n  " want)
    message(FATAL_ERROR "${deb} holds\n  ${got}\ninstead of (${name}.txt)\n  ${want}")
  endif()
  run(dpkg-deb -I "${deb}")
  set(info "${last_output}")
  foreach(field IN LISTS ARGN)
    if(NOT info MATCHES "${field}")
      message(FATAL_ERROR "${deb}: no match for \"${field}\" in\n${info}")
    endif()
  endforeach()
  if(info MATCHES "libnetcdf-dev")
    message(FATAL_ERROR "${deb} depends on libnetcdf-dev:\n${info}")
  endif()
  message(STATUS "${deb}: as expected")
endfunction()

string(REPLACE "." "\\." v "${VERSION}")
check_package(${runtime} ${arch} "\n Architecture: ${arch}\n" "\n Section: libs\n"
              "\n Depends: [^\n]*libnetcdf19" "\n Depends: [^\n]*libstdc\\+\\+6" " shlibs "
              " postinst ")
check_package(${dev} ${arch} "\n Architecture: ${arch}\n"
              "\n Depends: ${runtime} \\(= ${v}\\), ${common} \\(= ${v}\\)\n")
check_package(${common} all "\n Architecture: all\n" "\n Multi-Arch: foreign\n")
# The copy utility, in the 64-bit tree only.
if(WIDTH EQUAL 64)
  check_package(morvane-tools ${arch} "\n Architecture: ${arch}\n"
                "\n Depends: [^\n]*${runtime} \\(= ${v}\\)" "\n Depends: [^\n]*libnetcdf19")
else()
  file(GLOB tools "${build}/packages/morvane-tools_*")
  if(tools)
    message(FATAL_ERROR "the 32-bit tree made ${tools}")
  endif()
endif()

# The common package of the other width's tree is the same file, byte for
# byte. Its component needs nothing built: a tree configured for the other
# width (toolchain, libdir) packs it alone.
set(other "${WORK_DIR}/other-width")
if(WIDTH EQUAL 32)
  set(other_args "-DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu")
else()
  set(other_args --toolchain "${PROJECT_SOURCE}/cmake/i386-linux-gnu.cmake"
                 "-DCMAKE_INSTALL_LIBDIR=lib/i386-linux-gnu")
endif()
if(BUILD_TYPE)
  list(APPEND other_args "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
endif()
run(${CMAKE_COMMAND} -S "${PROJECT_SOURCE}" -B "${other}" ${other_args} -DCMAKE_INSTALL_PREFIX=/usr
    -DBUILD_TESTING=OFF -DMORVANE_BUILD_EXAMPLES=OFF -DMORVANE_BUILD_TOOLS=OFF
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -D CPACK_COMPONENTS_ALL=common
                WORKING_DIRECTORY "${other}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack of the other width's common package failed (${rc}):\n${out}")
endif()
set(mine "${build}/packages/${common}_${VERSION}_all.deb")
set(theirs "${other}/packages/${common}_${VERSION}_all.deb")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${mine}" "${theirs}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  execute_process(COMMAND bash -c "diff <(dpkg-deb -I '${mine}'; dpkg-deb -c '${mine}') <(dpkg-deb -I '${theirs}'; dpkg-deb -c '${theirs}')"
                  OUTPUT_VARIABLE d ERROR_VARIABLE d)
  message(FATAL_ERROR "${mine} and the other width's ${theirs} differ:\n${d}")
endif()
message(STATUS "${common}: the same bytes from both widths")
# The parallel flavor, where this width builds it.
if(EXISTS "${build}/libMorvaneMpi${WIDTH}.so")
  set(mpi_runtime libmorvanempi${WIDTH}-${major})
  check_package(${mpi_runtime} ${arch} "\n Architecture: ${arch}\n"
                "\n Depends: [^\n]*libnetcdf-mpi-19" "\n Depends: [^\n]*libopenmpi3")
  check_package(libmorvanempi${WIDTH}-dev ${arch}
                "\n Depends: ${mpi_runtime} \\(= ${v}\\), ${common} \\(= ${v}\\), libopenmpi-dev\n")
endif()
