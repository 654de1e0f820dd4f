include(GoogleTest)
find_package(GTest REQUIRED)

# Tests never reach the developer's session bus or keyring: a test that
# needs either runs inside tests/support/private_session.sh (BUS below, or
# quelmar_session_test); every other test gets a bus address that leads
# nowhere, so the vault runs on a key of its own for the process.
set(QUELMAR_PRIVATE_SESSION ${PROJECT_SOURCE_DIR}/tests/support/private_session.sh)
set(QUELMAR_NO_BUS "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quelmar-no-bus")

# quelmar_test(NAME LABEL unit|peer|gui SOURCES ... LIBS ... [TIMEOUT s] [BUS] [APP])
#   unit: no outside process; peer: starts a real server process;
#   gui: a real window under Xvfb with a private D-Bus session.
#   BUS: the binary runs as one test inside the private session (own D-Bus
#   session, unlocked gnome-keyring, throw-away home); otherwise each test
#   case is a test of its own, with no session bus.
#   APP: a test of the GTK build (src/desktop, src/platform), run with the
#   program's build (label app as well).
function(quelmar_test name)
  cmake_parse_arguments(T "BUS;APP" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|peer|gui)$")
    message(FATAL_ERROR "quelmar_test(${name}): LABEL must be unit, peer or gui")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quelmar_options GTest::gtest quelmar_test_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUELMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUELMAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(TARGET quelmar_test_pch)
    target_precompile_headers(${name} REUSE_FROM quelmar_test_pch)
  endif()
  if(T_BUS)
    quelmar_session_test(${name} LABEL ${T_LABEL} TIMEOUT ${T_TIMEOUT} COMMAND $<TARGET_FILE:${name}>)
  elseif(T_APP)
    # Needs the program's GTK build: one test, labelled app too, built and run
    # with the program's build by scripts/test.
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL};app" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${QUELMAR_NO_BUS}")
    set_property(GLOBAL APPEND PROPERTY QUELMAR_APP_TESTS ${name})
  else()
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${QUELMAR_NO_BUS}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# quelmar_session_test(NAME LABEL labels COMMAND command [args ...] [TIMEOUT s]
#                      [DISPLAY] [SERIAL] [ENVIRONMENT VAR=value ...])
#   A command (a test binary, or a script driving several processes) run
#   inside tests/support/private_session.sh; DISPLAY adds a private Xvfb
#   display and the gui tests' settings, SERIAL runs it alone.
function(quelmar_session_test name)
  cmake_parse_arguments(S "DISPLAY;SERIAL" "TIMEOUT" "LABEL;COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 300)
  endif()
  set(options)
  if(S_DISPLAY)
    set(options --display)
  endif()
  add_test(NAME ${name} COMMAND ${QUELMAR_PRIVATE_SESSION} ${options} ${S_COMMAND})
  # The session ends its command a little before CTest would, so it can
  # still take down its bus, keyring and display.
  math(EXPR seconds "${S_TIMEOUT} - 20")
  set(environment "QUELMAR_SESSION_SECONDS=${seconds}" ${S_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES
    LABELS "${S_LABEL}" TIMEOUT ${S_TIMEOUT} RUN_SERIAL ${S_SERIAL}
    ENVIRONMENT "${environment}")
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
