# Runs at install time (from cmake/Install.cmake): writes each file-manager entry with the
# installed host's path quoted the way that file manager reads its command line.
set(hx_prefix "${CMAKE_INSTALL_PREFIX}")
set(hx_host "${hx_prefix}/${HX_BINDIR}/horlix-host")
set(hx_share "$ENV{DESTDIR}${hx_prefix}/${HX_DATADIR}")

# POSIX shell words (Nautilus scripts; Thunar and Nemo parse commands the same way).
string(REPLACE "'" "'\\''" hx_sh "${hx_host}")
set(HX_EXEC_SH "'${hx_sh}'")
# Desktop-entry Exec: double quotes escaping " ` $ \, then the key file's own \ escape.
string(REPLACE "\\" "\\\\" hx_q "${hx_host}")
string(REPLACE "\"" "\\\"" hx_q "${hx_q}")
string(REPLACE "`" "\\`" hx_q "${hx_q}")
string(REPLACE "$" "\\$" hx_q "${hx_q}")
string(REPLACE "\\" "\\\\" hx_q "${hx_q}")
set(HX_EXEC_DESKTOP "\"${hx_q}\"")
# A shell command inside a key file (Nemo): only the key file's \ escape on top.
string(REPLACE "\\" "\\\\" HX_EXEC_KEYFILE "${HX_EXEC_SH}")
# A shell command inside XML text (Thunar).
string(REPLACE "&" "&amp;" hx_x "${HX_EXEC_SH}")
string(REPLACE "<" "&lt;" hx_x "${hx_x}")
string(REPLACE ">" "&gt;" HX_EXEC_XML "${hx_x}")

# What horlix-integrate needs to know of the native modules, as absolute paths.
set(HX_THUNAR_MODULE_PATH "")
set(HX_THUNARX_SYSTEM_DIRS "${HX_THUNARX_DIR}")
set(HX_NAUTILUS_LINK "")
if(NOT HX_THUNAR_MODULE STREQUAL "")
  set(HX_THUNAR_MODULE_PATH "${hx_prefix}/${HX_THUNAR_MODULE}")
endif()
if(NOT HX_NAUTILUS_MODULE STREQUAL "" AND NOT HX_NAUTILUS_EXTENSION_DIR STREQUAL "")
  get_filename_component(name "${HX_NAUTILUS_MODULE}" NAME)
  set(HX_NAUTILUS_LINK "${HX_NAUTILUS_EXTENSION_DIR}/${name}")
endif()

function(hx_write path text executable)
  get_filename_component(dir "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  message(STATUS "Installing: ${path}")
  file(WRITE "${path}" "${text}")
  if(executable)
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

function(hx_entry source destination executable)
  file(READ "${HX_DATA}/${source}" text)
  string(CONFIGURE "${text}" text @ONLY)
  hx_write("${hx_share}/${destination}" "${text}" ${executable})
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

file(READ "${HX_DATA}/horlix-integrate.in" text)
string(CONFIGURE "${text}" text @ONLY)
hx_write("$ENV{DESTDIR}${hx_prefix}/${HX_BINDIR}/horlix-integrate" "${text}" TRUE)

hx_entry(horlix-host.desktop.in applications/horlix-host.desktop FALSE)
# Dolphin runs service menus outside the system folders only when they are executable.
hx_entry(dolphin/horlix-touch.desktop.in kio/servicemenus/horlix-touch.desktop TRUE)
hx_entry(nemo/horlix-touch.nemo_action.in nemo/actions/horlix-touch.nemo_action FALSE)
hx_entry(nemo/horlix-remember.nemo_action.in nemo/actions/horlix-remember.nemo_action FALSE)
hx_entry(nemo/horlix-undo.nemo_action.in nemo/actions/horlix-undo.nemo_action FALSE)
hx_entry(nautilus/Horlix.in horlix/nautilus/Horlix TRUE)
hx_entry(thunar/horlix-touch.xml.in horlix/thunar/horlix-touch.xml FALSE)

# The bundle is copied from the build tree with the build tree's runpath; the host has the
# platform library loaded before it opens the bundle, so the installed copy needs none.
set(hx_bundle_exec "$ENV{DESTDIR}${hx_prefix}/${HX_PLUGIN_DIR}/Horlix.plugin/Contents/Linux/Horlix")
if(EXISTS "${hx_bundle_exec}")
  file(RPATH_REMOVE FILE "${hx_bundle_exec}")
endif()
