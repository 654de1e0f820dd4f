include(GoogleTest)
find_package(GTest REQUIRED)

# quelmar_test(NAME LABEL unit|peer|gui SOURCES ... LIBS ...)
#   unit: no outside process; peer: starts a real server process;
#   gui: a real window under Xvfb with a private D-Bus session.
function(quelmar_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|peer|gui)$")
    message(FATAL_ERROR "quelmar_test(${name}): LABEL must be unit, peer or gui")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quelmar_options GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUELMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUELMAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# quelmar_fuzzer(NAME SOURCE file.cpp LIB library)
#   A libFuzzer target (only with QUELMAR_FUZZ, clang). The library under test
#   gets coverage feedback too, not only the target itself.
function(quelmar_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE;LIB" "" ${ARGN})
  target_compile_options(${F_LIB} PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(${name} ${F_SOURCE})
  target_link_libraries(${name} PRIVATE ${F_LIB})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
