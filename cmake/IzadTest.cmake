# izad_cc_test: one GoogleTest executable with its dependencies, discovered
# into CTest tests.
#
#   izad_cc_test(NAME <target>
#     SRCS <sources...>
#     DEPS <libraries linked privately, GTest::gtest_main or a main of its own included>
#     [DEFINES <compile definitions...>]
#     [DEPENDS <targets built first: jars, executables the test runs...>]
#     [JVM]                      the tests start a JVM: label "jvm", sanitizer settings
#     [TEST_PREFIX <prefix>] [DISCOVERY_TIMEOUT <seconds>] [NO_PRETTY_VALUES]
#     [PROPERTIES <CTest properties of every discovered test...>])
#
# Every test executable finds libjvm at run time (many link it through the
# JNI layer), so the build RPATH always names its directory.

function(izad_cc_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "JVM;NO_PRETTY_VALUES" "NAME;TEST_PREFIX;DISCOVERY_TIMEOUT"
    "SRCS;DEPS;DEFINES;DEPENDS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAME OR NOT arg_SRCS)
    message(FATAL_ERROR "izad_cc_test: NAME and SRCS are required [unknown: ${arg_UNPARSED_ARGUMENTS}]")
  endif()

  add_executable(${arg_NAME} ${arg_SRCS})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_DEPS})
  if(arg_DEFINES)
    target_compile_definitions(${arg_NAME} PRIVATE ${arg_DEFINES})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${arg_NAME} ${arg_DEPENDS})
  endif()
  set_target_properties(${arg_NAME} PROPERTIES BUILD_RPATH "${IZAD_JVM_LIBDIR}")

  set(properties ${arg_PROPERTIES})
  if(arg_JVM)
    # Under the sanitizers: the JVM does not free its own memory when
    # destroyed (LeakSanitizer would report it all) and handles SIGSEGV itself.
    list(APPEND properties LABELS jvm)
    if(JDBC_BRIDGE_SANITIZE)
      list(APPEND properties ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:handle_segv=0")
    endif()
  endif()
  set(discover_options)
  if(arg_TEST_PREFIX)
    list(APPEND discover_options TEST_PREFIX ${arg_TEST_PREFIX})
  endif()
  if(arg_NO_PRETTY_VALUES)
    list(APPEND discover_options NO_PRETTY_VALUES)
  endif()
  if(arg_DISCOVERY_TIMEOUT)
    list(APPEND discover_options DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
  endif()
  if(properties)
    list(APPEND discover_options PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${arg_NAME} ${discover_options})
endfunction()
