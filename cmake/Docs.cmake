# `cmake --build <dir> --target docs`: HTML API documentation of the public
# headers in <dir>/docs/html (Doxygen; every warning fails the target).
find_program(MORVANE_DOXYGEN doxygen)
set(MORVANE_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
configure_file(docs/Doxyfile.in ${MORVANE_DOCS_DIR}/Doxyfile @ONLY)
if(MORVANE_DOXYGEN)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E remove_directory ${MORVANE_DOCS_DIR}/html
    COMMAND ${MORVANE_DOXYGEN} ${MORVANE_DOCS_DIR}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "API documentation in ${MORVANE_DOCS_DIR}/html"
    VERBATIM)
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "docs: doxygen not found (bash scripts/install-deps.sh)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
