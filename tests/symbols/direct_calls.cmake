# Fails when an object of the library other than Netcdf.cpp.o refers to a
# symbol that netCDF or HDF5 defines: every netCDF call goes through the
# locking wrappers of src/Netcdf.h (`nm -u` of each member of the internal
# static library, made of the same objects as the shared one, or of the
# objects given).
# Inputs: NM, ARCHIVE or OBJECTS (;-separated), LIBS (the netCDF and HDF5
# libraries, ;-separated).
include(${CMAKE_CURRENT_LIST_DIR}/../support/Meta.cmake)

set(theirs)
foreach(lib IN LISTS LIBS)
  run("${NM}" -D --defined-only "${lib}")
  matches_in_output("^[0-9a-f]* +[A-Za-z] ([^ @]+)" defined)
  list(APPEND theirs ${defined})
endforeach()
list(LENGTH theirs n_theirs)
if(n_theirs LESS 100)
  message(FATAL_ERROR "found only ${n_theirs} symbols in ${LIBS}")
endif()

if(OBJECTS)
  run("${NM}" -A -u ${OBJECTS})
else()
  run("${NM}" -A -u "${ARCHIVE}")
endif()
string(REGEX REPLACE "\n$" "" lines "${last_output}")
string(REPLACE "\n" ";" lines "${lines}")
set(wrappers 0)
set(bad)
foreach(line IN LISTS lines)
  # archive:member: U symbol, or object: U symbol
  if(line MATCHES "^[^:]+:([^:]+): +U ([^ @]+)")
    set(member "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^([^:]+): +U ([^ @]+)")
    get_filename_component(member "${CMAKE_MATCH_1}" NAME)
    set(symbol "${CMAKE_MATCH_2}")
  else()
    continue()
  endif()
  if(NOT symbol IN_LIST theirs)
    continue()
  endif()
  if(member STREQUAL "Netcdf.cpp.o")
    math(EXPR wrappers "${wrappers} + 1")
  else()
    list(APPEND bad "${member}: ${symbol}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " bad_text)
  message(FATAL_ERROR
    "These objects call netCDF or HDF5 directly, outside the process-wide lock:\n"
    "  ${bad_text}\n"
    "Call them inside namespace Morvane with src/Netcdf.h included; a function not yet "
    "wrapped is one more line of MORVANE_NETCDF_CALLS there.")
endif()
if(wrappers EQUAL 0)
  message(FATAL_ERROR "Netcdf.cpp.o refers to no netCDF symbol: are these the library's objects?")
endif()
message(STATUS "only Netcdf.cpp.o refers to netCDF and HDF5 (${wrappers} symbols)")
