# Debian packages of one width (`cpack` in a tree configured with
# CMAKE_INSTALL_PREFIX=/usr, as the deb and deb32 presets are): one package per
# install component.
#   libmorvane64-1 / libmorvane32-1      runtime: the shared library (amd64 / i386)
#   libmorvane64-dev / libmorvane32-dev  dev: link name, CMake targets, pkg-config file
#   libmorvane-dev-common                common (Architecture: all): headers,
#                                        Version.h, CMake config and version files
#   morvane-tools (64-bit tree only)     tools: /usr/bin/morvane-nccopy
# The i386 toolchain file for 32-bit consumers is in libmorvane32-dev
# (/usr/lib/cmake/Morvane/i386-linux-gnu.cmake).
# Both widths install side by side; each -dev package depends on its runtime
# package and on the common one, none on libnetcdf-dev (the public headers
# include nothing of netCDF).
set(MORVANE_PACKAGE_MAINTAINER "Morvane developers <morvane@localhost>" CACHE STRING
    "Maintainer field of the Debian packages")
if(MORVANE_WIDTH EQUAL 32)
  set(morvane_deb_arch i386)
else()
  set(morvane_deb_arch amd64)
endif()
set(morvane_runtime_pkg libmorvane${MORVANE_WIDTH}-${PROJECT_VERSION_MAJOR})
set(morvane_common_pkg libmorvane-dev-common)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev common)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${morvane_deb_arch})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${morvane_runtime_pkg})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "The ${MORVANE_WIDTH}-bit runtime library. Morvane reads and writes netCDF files through one object per file; this package holds libMorvane${MORVANE_WIDTH}.so.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmorvane${MORVANE_WIDTH}-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${morvane_runtime_pkg} (= ${PROJECT_VERSION}), ${morvane_common_pkg} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "The ${MORVANE_WIDTH}-bit development files: the link name, CMake targets (Morvane::Morvane, Morvane::Morvane${MORVANE_WIDTH}) and pkg-config file morvane${MORVANE_WIDTH}.pc.")

# The copy utility, where this tree installs it: a package of its own, so
# that the runtime packages of two major versions install side by side.
if(MORVANE_BUILD_TOOLS AND MORVANE_WIDTH EQUAL 64)
  list(APPEND CPACK_COMPONENTS_ALL tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME morvane-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${morvane_runtime_pkg} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
      "morvane-nccopy, the parallel copy utility that NcConverter's Close(true) can run in place of nccopy: it writes what nccopy -dN writes, with the chunks deflated on every core.")
endif()

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ${morvane_common_pkg})
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_DESCRIPTION
    "The public headers and the CMake package files that the 64-bit and the 32-bit development packages share.")
# CPack cannot write Multi-Arch; the i386 -dev package needs it on the common
# one (dpkg counts Architecture: all as the native architecture).
# Time stamps: the commit's (cmake/CPackProject.cmake), or 0 outside git.
set(CPACK_MORVANE_SOURCE_DATE_EPOCH 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE morvane_commit_time
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE morvane_git_rc)
  if(morvane_git_rc EQUAL 0 AND morvane_commit_time MATCHES "^[0-9]+$")
    set(CPACK_MORVANE_SOURCE_DATE_EPOCH ${morvane_commit_time})
  endif()
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebMultiArch.cmake)
set(CPACK_MORVANE_DEB_FOREIGN ${morvane_common_pkg})

# The parallel flavor, where it is built: its own runtime and -dev packages
# (the -dev package brings Open MPI's and needs the common headers).
if(TARGET MorvaneMpi${MORVANE_WIDTH})
  set(morvane_mpi_runtime_pkg libmorvanempi${MORVANE_WIDTH}-${PROJECT_VERSION_MAJOR})
  list(APPEND CPACK_COMPONENTS_ALL mpi_runtime mpi_dev)
  set(CPACK_DEBIAN_MPI_RUNTIME_PACKAGE_NAME ${morvane_mpi_runtime_pkg})
  set(CPACK_DEBIAN_MPI_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_MPI_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_MPI_RUNTIME_DESCRIPTION
      "The parallel flavor's ${MORVANE_WIDTH}-bit runtime library. Many MPI processes write and read one netCDF file through it; this package holds libMorvaneMpi${MORVANE_WIDTH}.so.")
  set(CPACK_DEBIAN_MPI_DEV_PACKAGE_NAME libmorvanempi${MORVANE_WIDTH}-dev)
  set(CPACK_DEBIAN_MPI_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_MPI_DEV_PACKAGE_DEPENDS
      "${morvane_mpi_runtime_pkg} (= ${PROJECT_VERSION}), ${morvane_common_pkg} (= ${PROJECT_VERSION}), libopenmpi-dev")
  set(CPACK_DEBIAN_MPI_DEV_DESCRIPTION
      "The parallel flavor's development files: the link name, CMake targets (find_package(Morvane COMPONENTS Mpi): Morvane::MorvaneMpi) and pkg-config file morvanempi${MORVANE_WIDTH}.pc.")
endif()

# Each package carries the licence as Debian's copyright file. Only a
# component's own install (as CPack makes) writes it: a prefix install has
# the one licence of CMakeLists.txt.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
