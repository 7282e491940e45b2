# cpack reads this once for each generator it runs.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "Quorvin-${CPACK_PACKAGE_VERSION}-setup")
endif()
