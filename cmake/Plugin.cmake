# The plug-in: its code as a static library (for tests) and the bundle Horlix.plugin,
# whose executable is a shared library that exports MyCMMFactory alone.
file(GLOB_RECURSE HORLIX_PLUGIN_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/shell/*.cpp
  ${PROJECT_SOURCE_DIR}/support/*.cpp
  ${PROJECT_SOURCE_DIR}/cm/*.cpp
  ${PROJECT_SOURCE_DIR}/fs/*.cpp
  ${PROJECT_SOURCE_DIR}/dialog/*.cpp
  ${PROJECT_SOURCE_DIR}/touch/*.cpp)

add_library(horlix_core STATIC ${HORLIX_PLUGIN_SOURCES})
target_include_directories(horlix_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(horlix_core PUBLIC HorlixPlatform)
target_compile_definitions(horlix_core PUBLIC HORLIX_BUNDLE_ID="${HORLIX_BUNDLE_ID}"
                           HORLIX_FACTORY_UUID_BYTES=${HORLIX_FACTORY_UUID_BYTES})
set_target_properties(horlix_core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

set(HORLIX_BUNDLE "${PROJECT_BINARY_DIR}/Horlix.plugin")

add_library(Horlix MODULE ${PROJECT_SOURCE_DIR}/resources/bundle_entry.cpp)
target_link_libraries(Horlix PRIVATE -Wl,--whole-archive horlix_core -Wl,--no-whole-archive HorlixPlatform)
# The plug-in's console lines (printf) go through the platform's console, which escapes a
# control character inside an argument, so that a file's name cannot forge a line.
target_link_options(Horlix PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/resources/exports.map -Wl,--no-undefined
                    -Wl,--wrap=printf)
set_target_properties(Horlix PROPERTIES
  PREFIX "" SUFFIX ""
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY "${HORLIX_BUNDLE}/Contents/Linux"
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/resources/exports.map
  # The bundle finds the platform library beside the host once installed, or in the build tree.
  INSTALL_RPATH "$ORIGIN/../../../..:${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")

# Configured beside the bundle, not in it: every configure writes a temporary file next to its
# output, and a copy of the bundle made meanwhile (tests run from the tree) trips over it.
configure_file(${PROJECT_SOURCE_DIR}/resources/Info.plist.in ${PROJECT_BINARY_DIR}/Info.plist @ONLY)
add_custom_command(OUTPUT ${HORLIX_BUNDLE}/Contents/Info.plist
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/Info.plist ${HORLIX_BUNDLE}/Contents/Info.plist
  DEPENDS ${PROJECT_BINARY_DIR}/Info.plist
  COMMENT "Copying the bundle's Info.plist")

# Resources are copied when one of them has changed (a new one is found at the next build), so
# that edits to the tables and the nib show up, and an up-to-date tree is left alone: a copy
# removes each file before writing it again, under the hosts that run from the tree meanwhile.
file(GLOB_RECURSE HORLIX_RESOURCE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/Resources/*)
set(HORLIX_RESOURCE_COPIES "")
foreach(resource ${HORLIX_RESOURCE_FILES})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/resources/Resources ${resource})
  list(APPEND HORLIX_RESOURCE_COPIES ${HORLIX_BUNDLE}/Contents/Resources/${relative})
endforeach()
add_custom_command(OUTPUT ${HORLIX_RESOURCE_COPIES}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/Resources ${HORLIX_BUNDLE}/Contents/Resources
  DEPENDS ${HORLIX_RESOURCE_FILES}
  COMMENT "Copying the bundle's resources")
add_custom_target(horlix_resources ALL DEPENDS ${HORLIX_RESOURCE_COPIES} ${HORLIX_BUNDLE}/Contents/Info.plist)
add_dependencies(Horlix horlix_resources)

install(DIRECTORY ${HORLIX_BUNDLE} DESTINATION ${HORLIX_PLUGIN_DIR} USE_SOURCE_PERMISSIONS)
