# FindExodusII: the Exodus II C library (exodusII.h and libexoIIv2c; Debian's libexodusii-dev)
# and netCDF, on which it stores its files and which csrbf_apps also calls (netcdf.h, libnetcdf;
# Debian's libnetcdf-dev).
#
# Defines ExodusII_FOUND, ExodusII_VERSION (EX_API_VERS in exodusII.h), ExodusII_INCLUDE_DIR,
# ExodusII_LIBRARY, ExodusII_NETCDF_INCLUDE_DIR, ExodusII_NETCDF_LIBRARY and the imported
# targets ExodusII::netCDF and ExodusII::ExodusII (which links the former).
find_path(ExodusII_INCLUDE_DIR exodusII.h)
find_library(ExodusII_LIBRARY NAMES exoIIv2c exodus)
find_path(ExodusII_NETCDF_INCLUDE_DIR netcdf.h)
find_library(ExodusII_NETCDF_LIBRARY NAMES netcdf)
if(ExodusII_INCLUDE_DIR AND EXISTS "${ExodusII_INCLUDE_DIR}/exodusII.h")
  file(STRINGS "${ExodusII_INCLUDE_DIR}/exodusII.h" _exodus_version_line
    REGEX "^#define EX_API_VERS [0-9.]+")
  string(REGEX REPLACE ".*EX_API_VERS ([0-9.]+).*" "\\1" ExodusII_VERSION
    "${_exodus_version_line}")
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ExodusII
  REQUIRED_VARS ExodusII_LIBRARY ExodusII_INCLUDE_DIR ExodusII_NETCDF_LIBRARY
    ExodusII_NETCDF_INCLUDE_DIR
  VERSION_VAR ExodusII_VERSION)
if(ExodusII_FOUND AND NOT TARGET ExodusII::ExodusII)
  add_library(ExodusII::netCDF UNKNOWN IMPORTED)
  set_target_properties(ExodusII::netCDF PROPERTIES
    IMPORTED_LOCATION "${ExodusII_NETCDF_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ExodusII_NETCDF_INCLUDE_DIR}")
  add_library(ExodusII::ExodusII UNKNOWN IMPORTED)
  set_target_properties(ExodusII::ExodusII PROPERTIES
    IMPORTED_LOCATION "${ExodusII_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ExodusII_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES ExodusII::netCDF)
endif()
mark_as_advanced(ExodusII_INCLUDE_DIR ExodusII_LIBRARY ExodusII_NETCDF_INCLUDE_DIR
  ExodusII_NETCDF_LIBRARY)
