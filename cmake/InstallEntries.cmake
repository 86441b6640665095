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

function(hx_entry source destination executable)
  file(READ "${HX_DATA}/${source}" text)
  string(CONFIGURE "${text}" text @ONLY)
  get_filename_component(dir "${hx_share}/${destination}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  message(STATUS "Installing: ${hx_share}/${destination}")
  file(WRITE "${hx_share}/${destination}" "${text}")
  if(executable)
    file(CHMOD "${hx_share}/${destination}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${hx_share}/${destination}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

hx_entry(horlix-host.desktop.in applications/horlix-host.desktop FALSE)
# Dolphin runs service menus outside the system folders only when they are executable.
hx_entry(dolphin/horlix-touch.desktop.in kio/servicemenus/horlix-touch.desktop TRUE)
hx_entry(nemo/horlix-touch.nemo_action.in nemo/actions/horlix-touch.nemo_action FALSE)
hx_entry(nautilus/Horlix.in horlix/nautilus/Horlix TRUE)
hx_entry(thunar/horlix-touch.xml.in horlix/thunar/horlix-touch.xml FALSE)

# The bundle is copied from the build tree with the build tree's runpath; the host has the
# platform library loaded before it opens the bundle, so the installed copy needs none.
set(hx_bundle_exec "$ENV{DESTDIR}${hx_prefix}/${HX_PLUGIN_DIR}/Horlix.plugin/Contents/Linux/Horlix")
if(EXISTS "${hx_bundle_exec}")
  file(RPATH_REMOVE FILE "${hx_bundle_exec}")
endif()
