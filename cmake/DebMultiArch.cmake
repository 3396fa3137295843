# CPack post-build script: adds "Multi-Arch: foreign" to the control file of
# the package named CPACK_MORVANE_DEB_FOREIGN, so that packages of another
# architecture may depend on it.
find_program(dpkg_deb dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_MORVANE_DEB_FOREIGN}_")
    continue()
  endif()
  set(root "${deb}.d")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND ${dpkg_deb} -R "${deb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${root}/DEBIAN/control" control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(STRIP "${control}" control)
    string(APPEND control "\nMulti-Arch: foreign\n")
    file(WRITE "${root}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND ${dpkg_deb} --root-owner-group -b "${root}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()
