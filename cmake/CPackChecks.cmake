# Run by cpack: a package without a fixed version would show "…-uncommitted" to every user.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_VELT_PACKAGED_VERSION)
  message(FATAL_ERROR "Configure with -DVELT_PACKAGED_VERSION=… before packaging (scripts/build-package.sh does).")
endif()
