# The parallel flavor, 64-bit only: libMorvaneMpi64.so from the library's
# own sources, compiled with MORVANE_MPI=1 against Debian's MPI netCDF
# (libnetcdf_mpi, whose headers live apart from the serial ones) and Open MPI.
# The serial libraries never see any of it. The MPI netCDF's pkg-config and
# CMake files name the serial headers, so both are found here by path.
set(morvane_mpi_default OFF)
if(MORVANE_WIDTH EQUAL 64)
  find_path(MORVANE_ONE_NETCDF_PER_PROCESS_MPI_INCLUDE_DIR netcdf_par.h
            PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/netcdf/mpi/include NO_DEFAULT_PATH)
  find_library(MORVANE_ONE_NETCDF_PER_PROCESS_MPI_LIBRARY NAMES netcdf_mpi libnetcdf_mpi.so.19)
  find_package(MPI COMPONENTS C QUIET)
  if(MORVANE_ONE_NETCDF_PER_PROCESS_MPI_INCLUDE_DIR AND MORVANE_ONE_NETCDF_PER_PROCESS_MPI_LIBRARY AND MPI_C_FOUND)
    set(morvane_mpi_default ON)
  endif()
endif()
option(MORVANE_BUILD_MPI "Build the parallel flavor libMorvaneMpi64 (needs the MPI netCDF)"
       ${morvane_mpi_default})
if(NOT MORVANE_BUILD_MPI)
  return()
endif()
if(NOT MORVANE_WIDTH EQUAL 64)
  message(FATAL_ERROR "MORVANE_BUILD_MPI: the parallel flavor is 64-bit only")
endif()
if(NOT (MORVANE_ONE_NETCDF_PER_PROCESS_MPI_INCLUDE_DIR AND MORVANE_ONE_NETCDF_PER_PROCESS_MPI_LIBRARY))
  message(FATAL_ERROR "MORVANE_BUILD_MPI: the MPI netCDF (libnetcdf-mpi-dev) was not found")
endif()
find_package(MPI REQUIRED COMPONENTS C)

set(MORVANE_MPI_TARGET MorvaneMpi${MORVANE_WIDTH})
add_library(Morvane_netcdf_mpi INTERFACE IMPORTED)
target_include_directories(Morvane_netcdf_mpi INTERFACE ${MORVANE_ONE_NETCDF_PER_PROCESS_MPI_INCLUDE_DIR})
target_link_libraries(Morvane_netcdf_mpi INTERFACE ${MORVANE_ONE_NETCDF_PER_PROCESS_MPI_LIBRARY})

# The same sources as the serial objects, whatever that list holds.
get_target_property(morvane_sources Morvane_objects SOURCES)
add_library(Morvane_objects_mpi OBJECT ${morvane_sources} src/Parallel.cpp)
morvane_public_interface(Morvane_objects_mpi)
# MPI's C interface only (as <Morvane/NcConverter.h> asks for it).
target_compile_definitions(Morvane_objects_mpi PUBLIC MORVANE_MPI=1
                           PRIVATE MORVANE_BUILDING _FILE_OFFSET_BITS=64 OMPI_SKIP_MPICXX=1
                                   MPICH_SKIP_MPICXX=1)
set_target_properties(Morvane_objects_mpi PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# The MPI netCDF's directory comes first, so that netcdf_par.h and netcdf.h
# are its own.
target_include_directories(Morvane_objects_mpi BEFORE PRIVATE ${MORVANE_ONE_NETCDF_PER_PROCESS_MPI_INCLUDE_DIR})
target_link_libraries(Morvane_objects_mpi PUBLIC MPI::MPI_C
                                          PRIVATE Morvane_netcdf_mpi Morvane_warnings)
# The HDF5 that the MPI netCDF links (src/Netcdf.cpp turns its error printing
# off per thread).
find_path(MORVANE_MPI_HDF5_INCLUDE_DIR hdf5.h PATHS /usr/include/hdf5/openmpi NO_DEFAULT_PATH
          REQUIRED)
find_library(MORVANE_MPI_HDF5_LIBRARY NAMES hdf5_openmpi libhdf5_openmpi.so.103 REQUIRED)
target_include_directories(Morvane_objects_mpi SYSTEM PRIVATE ${MORVANE_MPI_HDF5_INCLUDE_DIR})

add_library(${MORVANE_MPI_TARGET} SHARED $<TARGET_OBJECTS:Morvane_objects_mpi>)
add_library(Morvane::${MORVANE_MPI_TARGET} ALIAS ${MORVANE_MPI_TARGET})
morvane_public_interface(${MORVANE_MPI_TARGET})
target_compile_definitions(${MORVANE_MPI_TARGET} INTERFACE MORVANE_MPI=1)
set_target_properties(${MORVANE_MPI_TARGET} PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/Morvane.map)
target_link_options(${MORVANE_MPI_TARGET} PRIVATE
  "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/Morvane.map" "LINKER:--no-undefined")
# MPI's C interface by its paths, so that a consumer in any language finds
# it without FindMPI (whose C component needs C enabled).
target_include_directories(${MORVANE_MPI_TARGET} SYSTEM INTERFACE ${MPI_C_INCLUDE_DIRS})
target_link_libraries(${MORVANE_MPI_TARGET} PUBLIC ${MPI_C_LIBRARIES}
                      PRIVATE Morvane_netcdf_mpi ${MORVANE_MPI_HDF5_LIBRARY})
if(MORVANE_SANITIZE)
  target_link_options(${MORVANE_MPI_TARGET} INTERFACE -fsanitize=address,undefined)
elseif(MORVANE_TSAN)
  target_link_options(${MORVANE_MPI_TARGET} INTERFACE -fsanitize=thread)
endif()
# One process loads one netCDF: a consumer linking both flavors fails when
# CMake generates its build (MORVANE_ONE_NETCDF_PER_PROCESS does not agree).
set_target_properties(${MORVANE_TARGET} PROPERTIES INTERFACE_MORVANE_ONE_NETCDF_PER_PROCESS serial)
set_target_properties(${MORVANE_MPI_TARGET} PROPERTIES INTERFACE_MORVANE_ONE_NETCDF_PER_PROCESS mpi)
set_property(TARGET ${MORVANE_TARGET} ${MORVANE_MPI_TARGET} APPEND PROPERTY
             COMPATIBLE_INTERFACE_STRING MORVANE_ONE_NETCDF_PER_PROCESS)

add_library(MorvaneMpi INTERFACE)
add_library(Morvane::MorvaneMpi ALIAS MorvaneMpi)
target_link_libraries(MorvaneMpi INTERFACE ${MORVANE_MPI_TARGET})

# Installed in components of their own (Debian packages libmorvanempi64-1
# and libmorvanempi64-dev); the config file loads the targets only for
# find_package(Morvane COMPONENTS Mpi).
install(TARGETS ${MORVANE_MPI_TARGET} MorvaneMpi EXPORT ${MORVANE_MPI_TARGET}Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT mpi_runtime NAMELINK_COMPONENT mpi_dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ${MORVANE_MPI_TARGET}Targets NAMESPACE Morvane::
  DESTINATION ${MORVANE_INSTALL_CMAKEDIR} COMPONENT mpi_dev)
export(EXPORT ${MORVANE_MPI_TARGET}Targets NAMESPACE Morvane::
  FILE ${PROJECT_BINARY_DIR}/${MORVANE_MPI_TARGET}Targets.cmake)
set(MORVANE_PC_MPI_CFLAGS "")
foreach(dir IN LISTS MPI_C_INCLUDE_DIRS)
  string(APPEND MORVANE_PC_MPI_CFLAGS " -I${dir}")
endforeach()
configure_file(cmake/morvanempi.pc.in ${PROJECT_BINARY_DIR}/morvanempi${MORVANE_WIDTH}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/morvanempi${MORVANE_WIDTH}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT mpi_dev)
