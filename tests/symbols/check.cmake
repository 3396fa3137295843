# Compares the dynamic symbols that the installed shared library defines
# (nm -D --defined-only, mangled names; the type letters differ between g++
# and clang++) with the committed list LIST; with -DUPDATE=ON writes the list
# instead.
# LIBRARY and COMPONENT name another library (the parallel flavor's).
include(${CMAKE_CURRENT_LIST_DIR}/../support/Meta.cmake)
if(NOT LIBRARY)
  set(LIBRARY Morvane${WIDTH})
endif()
if(NOT COMPONENT)
  set(COMPONENT runtime)
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix" --component ${COMPONENT})
file(GLOB_RECURSE lib "${WORK_DIR}/prefix/lib${LIBRARY}.so.${VERSION}")
if(NOT lib)
  message(FATAL_ERROR "the ${COMPONENT} component installed no lib${LIBRARY}.so.${VERSION}")
endif()
run("${NM}" -D --defined-only "${lib}")
matches_in_output("^[0-9a-f]* *[A-Za-z] (.+)$" actual)
list(SORT actual)
list(JOIN actual "\n" actual_text)

if(UPDATE)
  file(WRITE "${LIST}" "${actual_text}\n")
  list(LENGTH actual n)
  message(STATUS "${LIST}: ${n} symbols")
  return()
endif()

set(expected)
if(EXISTS "${LIST}")
  file(STRINGS "${LIST}" expected)
endif()
set(added ${actual})
set(missing ${expected})
if(expected)
  list(REMOVE_ITEM added ${expected})
endif()
if(actual)
  list(REMOVE_ITEM missing ${actual})
endif()
if(added OR missing)
  list(JOIN added "\n  + " added_text)
  list(JOIN missing "\n  - " missing_text)
  message(FATAL_ERROR
    "The dynamic symbols of ${lib} differ from ${LIST}.\n"
    "Exported but not listed:\n  + ${added_text}\n"
    "Listed but not exported:\n  - ${missing_text}\n"
    "Only the public API is exported (src/Morvane.map). If the change is intended, "
    "rewrite the lists of both widths and commit them:\n"
    "  cmake --build build --target morvane_update_symbols\n"
    "  cmake --build build32 --target morvane_update_symbols\n"
    "(the first rewrites the parallel flavor's list too, where it is built)")
endif()
list(LENGTH actual n)
message(STATUS "${n} dynamic symbols as listed in ${LIST}")
