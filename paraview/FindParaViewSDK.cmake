# csrbf_find_paraview(): find_package(ParaView) for the plugin, also on Debian 12 as shipped.
#
# Debian's paraview-dev installs ParaView's CMake package, but that package names files which
# only python3-paraview holds: the Python modules of ParaView's VTK
# (lib/python3/dist-packages/vtkmodules/*.so), pvpython, and ParaView's wrapping hierarchy files
# (lib/<arch>/vtk/hierarchy/ParaView). python3-paraview cannot be installed beside this
# project's VTK (it conflicts with python3-vtk9, on which libvtk9-dev depends), so, when
# find_package(ParaView) fails for that reason:
#   1. python3-paraview is unpacked (apt-get download, dpkg -x) into
#      ${CSRBF_PARAVIEW_SDK_DIR}/python3-paraview; ParaView's processes also take their Python
#      modules (paraview.simple) from there;
#   2. ParaView's CMake package is copied into ${CSRBF_PARAVIEW_SDK_DIR}/cmake, its prefix fixed
#      to the original one (the libraries, headers and tools stay where Debian put them) and the
#      three kinds of Python-only paths pointed into the unpacked package;
#   3. find_package(ParaView) runs again on the copy.
# Nothing outside the build tree is written. CSRBF_PARAVIEW_PYTHONPATH is set to the folder to
# put on PYTHONPATH for ParaView's processes (empty when ParaView's own Python is installed).

set(CSRBF_PARAVIEW_SDK_DIR "${CMAKE_BINARY_DIR}/paraview-sdk" CACHE PATH
  "Where the unpacked python3-paraview and the fixed copy of ParaView's CMake package go")

function(_csrbf_unpack_python_paraview destination)
  if (EXISTS "${destination}/usr/lib/python3/dist-packages/paraview/simple.py")
    return()
  endif ()
  set(download "${CSRBF_PARAVIEW_SDK_DIR}/download")
  file(REMOVE_RECURSE "${download}" "${destination}")
  file(MAKE_DIRECTORY "${download}")
  # apt-get runs its download as the user _apt, who may not write into the build tree: the
  # folder is opened to it for the download only.
  file(CHMOD "${download}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  execute_process(COMMAND apt-get download python3-paraview
    WORKING_DIRECTORY "${download}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  file(GLOB deb "${download}/python3-paraview_*.deb")
  if (NOT deb)
    # apt's package lists may be missing (a fresh machine); as root, fetch them once.
    execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
    if (user STREQUAL "0")
      execute_process(COMMAND apt-get update -qq OUTPUT_QUIET ERROR_QUIET)
      execute_process(COMMAND apt-get download python3-paraview
        WORKING_DIRECTORY "${download}" RESULT_VARIABLE status OUTPUT_QUIET
        ERROR_VARIABLE errors)
      file(GLOB deb "${download}/python3-paraview_*.deb")
    endif ()
  endif ()
  if (NOT status EQUAL 0 OR NOT deb)
    message(FATAL_ERROR "ParaView plugin: 'apt-get download python3-paraview' failed "
      "(${status}): ${errors}\nRun 'apt-get update' first, or turn the plugin off with "
      "-DCSRBF_BUILD_PARAVIEW_PLUGIN=OFF.")
  endif ()
  execute_process(COMMAND dpkg -x "${deb}" "${destination}" RESULT_VARIABLE status)
  if (NOT status EQUAL 0)
    message(FATAL_ERROR "ParaView plugin: 'dpkg -x ${deb}' failed (${status}).")
  endif ()
  file(REMOVE_RECURSE "${download}")
endfunction()

# Copy the package in `original` to `copy`, each file with its prefix fixed and its Python-only
# paths pointed into `python_root` (the unpacked package's usr folder).
function(_csrbf_copy_paraview_package original copy python_root)
  file(REMOVE_RECURSE "${copy}")
  file(GLOB_RECURSE files RELATIVE "${original}" "${original}/*")
  foreach (file IN LISTS files)
    get_filename_component(directory "${original}/${file}" DIRECTORY)
    get_filename_component(copy_directory "${copy}/${file}" DIRECTORY)
    if (NOT file MATCHES "\\.cmake$")
      file(COPY "${original}/${file}" DESTINATION "${copy_directory}")
      continue()
    endif ()
    file(READ "${original}/${file}" text)
    # Imported targets: the prefix is computed from the file's own place; start from the
    # original place instead.
    string(REPLACE "get_filename_component(_IMPORT_PREFIX \"\${CMAKE_CURRENT_LIST_FILE}\" PATH)"
      "set(_IMPORT_PREFIX \"${directory}\")" text "${text}")
    string(REPLACE "set(_vtk_module_import_prefix \"\${CMAKE_CURRENT_LIST_DIR}\")"
      "set(_vtk_module_import_prefix \"${directory}\")" text "${text}")
    string(REPLACE "get_filename_component(PACKAGE_PREFIX_DIR \"\${CMAKE_CURRENT_LIST_DIR}/"
      "get_filename_component(PACKAGE_PREFIX_DIR \"${directory}/" text "${text}")
    # The files only python3-paraview holds.
    string(REPLACE "\${_IMPORT_PREFIX}/lib/python3/dist-packages"
      "${python_root}/lib/python3/dist-packages" text "${text}")
    string(REPLACE "\${_IMPORT_PREFIX}/bin/pvpython" "${python_root}/bin/pvpython" text
      "${text}")
    string(REGEX REPLACE "\\\${_vtk_module_import_prefix}(/lib/[^/\"]+/vtk/hierarchy/ParaView)"
      "${python_root}\\1" text "${text}")
    file(WRITE "${copy}/${file}" "${text}")
  endforeach ()
endfunction()

macro(csrbf_find_paraview)
  set(CSRBF_PARAVIEW_PYTHONPATH "")
  find_path(_csrbf_paraview_original paraview-config.cmake
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake
    PATH_SUFFIXES paraview-5.11 paraview
    NO_DEFAULT_PATH)
  if (_csrbf_paraview_original)
    get_filename_component(_csrbf_paraview_name "${_csrbf_paraview_original}" NAME)
    set(_csrbf_paraview_copy "${CSRBF_PARAVIEW_SDK_DIR}/cmake/${_csrbf_paraview_name}")
  endif ()
  # A ParaView of one's own (ParaView_DIR, other than the copy made here), or Debian's with
  # python3-paraview installed: as is. (A package that names missing files stops configuring,
  # so it is not tried first.)
  if ((ParaView_DIR AND NOT ParaView_DIR STREQUAL _csrbf_paraview_copy) OR
      NOT _csrbf_paraview_original OR
      EXISTS "${_csrbf_paraview_original}/../../../../bin/pvpython")
    find_package(ParaView)
    if (NOT ParaView_FOUND)
      message(FATAL_ERROR "ParaView plugin: ParaView's SDK was not found. On Debian 12: "
        "apt-get install --no-install-recommends paraview paraview-dev (see the README), or "
        "turn the plugin off with -DCSRBF_BUILD_PARAVIEW_PLUGIN=OFF.")
    endif ()
  else ()
    set(_csrbf_python_root "${CSRBF_PARAVIEW_SDK_DIR}/python3-paraview/usr")
    _csrbf_unpack_python_paraview("${CSRBF_PARAVIEW_SDK_DIR}/python3-paraview")
    if (NOT EXISTS "${_csrbf_paraview_copy}/paraview-config.cmake")
      message(STATUS "ParaView plugin: a copy of ${_csrbf_paraview_original} in "
        "${_csrbf_paraview_copy}, with python3-paraview's files from ${_csrbf_python_root}")
      _csrbf_copy_paraview_package("${_csrbf_paraview_original}" "${_csrbf_paraview_copy}"
        "${_csrbf_python_root}")
    endif ()
    find_package(ParaView REQUIRED PATHS "${_csrbf_paraview_copy}" NO_DEFAULT_PATH)
    set(CSRBF_PARAVIEW_PYTHONPATH "${_csrbf_python_root}/lib/python3/dist-packages")
  endif ()
endmacro()
