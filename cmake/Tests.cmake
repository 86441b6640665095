# One GoogleTest executable per test folder: every *_test.cpp in it.
# horlix_add_test_folder(<name> <folder> LIBS <libs...>)
function(horlix_add_test_folder name folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*_test.cpp ${folder}/*_support.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} horlix_test_common horlix_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    HORLIX_BUILD_DIR="${PROJECT_BINARY_DIR}"
    HORLIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    HORLIX_BUNDLE_ID="${HORLIX_BUNDLE_ID}")
  # Each test runs in a process of its own, so that process-wide state starts fresh.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# Shared fixtures: temporary folders, console capture, running as an unprivileged user.
add_library(horlix_test_common STATIC ${PROJECT_SOURCE_DIR}/tests/common/TestSupport.cpp)
target_include_directories(horlix_test_common PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/platform/include)
target_link_libraries(horlix_test_common PUBLIC GTest::gtest)

# The main of every test executable: run whole, it runs each test in a process of its own.
add_library(horlix_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/common/TestMain.cpp)
target_link_libraries(horlix_test_main PUBLIC GTest::gtest)

# horlix_run_alone(<test names...>): these tests of this folder's executables run with no other
# test beside them (ctest -j). A walk down the deepest chain listed holds an inotify watch per
# folder, up to every watch the user may have; other tests' watches fail meanwhile.
function(horlix_run_alone)
  set(text "")
  foreach(test ${ARGN})
    string(APPEND text "set_tests_properties([=[${test}]=] PROPERTIES RUN_SERIAL TRUE)\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/run_alone.cmake)
  file(WRITE ${file} "${text}")
  # After the discovered tests' own include files, so that the tests exist when it is read.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
