# cpack reads this once for each generator it runs, at packaging time.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "Quorvin-${CPACK_PACKAGE_VERSION}-setup")
  # With a certificate named (see sign.sh), makensis signs the uninstaller
  # before it packs it into the installer, and then the installer itself.
  set(CPACK_QUORVIN_FINALIZE "")
  if(NOT "$ENV{QUORVIN_SIGN_PFX}" STREQUAL "")
    set(sign "sh \"${CPACK_QUORVIN_PACKAGING_DIR}/sign.sh\" \"%1\"")
    set(CPACK_QUORVIN_FINALIZE "!uninstfinalize '${sign}' = 0\n!finalize '${sign}' = 0")
  endif()
endif()
