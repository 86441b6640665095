# Runs at install time: a link from each file manager's extension folder to the native menu
# module under the prefix. A file manager whose folder is not there is not installed: skipped.
# Only an install into the configured prefix links: one into another (--prefix, a scratch or
# test prefix) leaves the file managers' folders, which are outside it, alone.
function(hx_link module folder)
  if(module STREQUAL "" OR folder STREQUAL "" OR NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}")
    return()
  endif()
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL HX_CONFIGURED_PREFIX)
    message(STATUS "Not linking ${folder}: ${CMAKE_INSTALL_PREFIX} is not the configured prefix ${HX_CONFIGURED_PREFIX}")
    return()
  endif()
  get_filename_component(name "${module}" NAME)
  set(link "$ENV{DESTDIR}${folder}/${name}")
  message(STATUS "Installing: ${link}")
  file(CREATE_LINK "${CMAKE_INSTALL_PREFIX}/${module}" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

hx_link("${HX_THUNAR_MODULE}" "${HX_THUNARX_DIR}")
hx_link("${HX_NAUTILUS_MODULE}" "${HX_NAUTILUS_EXTENSION_DIR}")
