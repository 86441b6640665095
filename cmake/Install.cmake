# What "cmake --install" puts where, beyond the targets' own rules: the file-manager entries,
# the desktop entry, the icon and the helper that links entries into a user's folders.
# The entries name the installed host by its absolute path, so they are written at install
# time, for the prefix actually installed into (--prefix may differ from the configured one).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/data/horlix-integrate DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/horlix.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(CODE "
  set(HX_DATA \"${PROJECT_SOURCE_DIR}/data\")
  set(HX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(HX_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(HX_PLUGIN_DIR \"${HORLIX_PLUGIN_DIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallEntries.cmake\")
")
