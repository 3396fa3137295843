# Read by cpack (CPACK_PROJECT_CONFIG_FILE): every time stamp in the packages
# is the commit's (unless the caller sets SOURCE_DATE_EPOCH), so that both
# trees make the same libmorvane-dev-common, byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_MORVANE_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_MORVANE_SOURCE_DATE_EPOCH}")
endif()
