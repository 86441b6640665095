# What "cmake --install" puts where, beyond the targets' own rules: the file-manager entries,
# the desktop entry, the icon, the helper that links entries into a user's folders, the links
# from the file managers' extension folders to the native menu modules, and the record of it
# all that "horlix-integrate uninstall --system" removes again.
# The entries name the installed host by its absolute path, so they are written at install
# time, for the prefix actually installed into (--prefix may differ from the configured one).

# The record's bookkeeping, first and last of all install rules.
function(horlix_install_record step)
  set(roots ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR}/horlix ${HORLIX_PLUGIN_DIR}/Horlix.plugin
      ${CMAKE_INSTALL_LIBDIR}/horlix/thunarx-3 ${CMAKE_INSTALL_LIBDIR}/horlix/nautilus
      ${CMAKE_INSTALL_DATADIR}/applications ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
      ${CMAKE_INSTALL_DATADIR}/kio/servicemenus ${CMAKE_INSTALL_DATADIR}/nemo/actions
      ${CMAKE_INSTALL_DATADIR}/horlix/nautilus ${CMAKE_INSTALL_DATADIR}/horlix/thunar)
  install(CODE "
    set(HX_RECORD_STEP ${step})
    set(HX_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(HX_DEST_ROOTS \"${roots}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallRecord.cmake\")
  ")
endfunction()

function(horlix_install_entries)
  install(FILES ${PROJECT_SOURCE_DIR}/data/horlix.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(CODE "
    set(HX_DATA \"${PROJECT_SOURCE_DIR}/data\")
    set(HX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(HX_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(HX_PLUGIN_DIR \"${HORLIX_PLUGIN_DIR}\")
    set(HX_THUNAR_MODULE \"${HORLIX_THUNAR_MODULE}\")
    set(HX_THUNARX_DIR \"${HORLIX_THUNARX_DIR}\")
    set(HX_NAUTILUS_MODULE \"${HORLIX_NAUTILUS_MODULE}\")
    set(HX_NAUTILUS_EXTENSION_DIR \"${HORLIX_NAUTILUS_EXTENSION_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallEntries.cmake\")
  ")
  # The file managers load extensions only from their own folders, outside the prefix.
  install(CODE "
    set(HX_CONFIGURED_PREFIX \"${CMAKE_INSTALL_PREFIX}\")
    set(HX_THUNAR_MODULE \"${HORLIX_THUNAR_MODULE}\")
    set(HX_THUNARX_DIR \"${HORLIX_THUNARX_DIR}\")
    set(HX_NAUTILUS_MODULE \"${HORLIX_NAUTILUS_MODULE}\")
    set(HX_NAUTILUS_EXTENSION_DIR \"${HORLIX_NAUTILUS_EXTENSION_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallLinks.cmake\")
  ")
endfunction()
