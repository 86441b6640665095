# Sanitizer and fuzzing builds.
#   -DHORLIX_SANITIZE=ON  every target with AddressSanitizer (LeakSanitizer included) and
#                         UndefinedBehaviorSanitizer; UB is fatal, so a test that hits it fails.
#   -DHORLIX_FUZZ=ON      libFuzzer targets in fuzz/ (clang only; implies HORLIX_SANITIZE).
option(HORLIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(HORLIX_FUZZ "Build the libFuzzer targets in fuzz/ (clang)" OFF)

if(HORLIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HORLIX_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  set(HORLIX_SANITIZE ON)
endif()

if(HORLIX_SANITIZE)
  set(HORLIX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(HORLIX_FUZZ)
    # Coverage for libFuzzer in every library; the fuzz executables add the driver itself.
    list(APPEND HORLIX_SANITIZE_FLAGS -fsanitize=fuzzer-no-link)
  endif()
  add_compile_options(${HORLIX_SANITIZE_FLAGS})
  add_compile_definitions(HORLIX_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's instrumentation makes std::regex's std::function members look uninitialized: a false
    # warning the plain build does not give.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang puts the sanitizer runtime into executables only; the shared libraries leave its
    # symbols to the executable that loads them, which their own -Wl,--no-undefined refuses.
    # -z undefs, appended once every target exists, comes after it and wins.
    function(horlix_sanitizer_allow_undefined)
      foreach(target HorlixPlatform Horlix)
        if(TARGET ${target})
          target_link_options(${target} PRIVATE -Wl,-z,undefs)
        endif()
      endforeach()
    endfunction()
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL horlix_sanitizer_allow_undefined)
  endif()
endif()
