# End-to-end suites run a built program as a user would. By default they run
# the program built here; the cache variables below point them at another
# build of it (a cross-built Windows program, say) and put a launcher such
# as "wine" in front of it.
set(TH02_E2E_LAUNCHER "" CACHE STRING "Command put in front of the programs under test")
set(TH02_E2E_PLATFORM "" CACHE STRING "Platform of the programs under test (empty or windows)")
set(TH02_E2E_RCPCONV "" CACHE FILEPATH "rcpconv to test instead of the one built here")
set(TH02_E2E_VARNOX "" CACHE FILEPATH "VARNOX to test instead of the one built here")
set(TH02_E2E_RCP2SMF "" CACHE FILEPATH "rcp2smf to test instead of the one built here")
set(TH02_E2E_PMD2WAV "" CACHE FILEPATH "pmd2wav to test instead of the one built here")

# th02_e2e_program(<test target> <program target> <NAME>)
# Compiles into the test the program it runs, as <NAME>_DEFAULT_EXE: the
# program built here, or TH02_E2E_<NAME> when that is set.
function(th02_e2e_program test_target program_target name)
  if(TH02_E2E_${name})
    set(exe "${TH02_E2E_${name}}")
  else()
    set(exe "$<TARGET_FILE:${program_target}>")
    add_dependencies(${test_target} ${program_target})
  endif()
  target_compile_definitions(${test_target} PRIVATE "${name}_DEFAULT_EXE=\"${exe}\"")
endfunction()

# th02_add_e2e(<test target> <program target> <NAME>)
# The suite finds the program in the environment variable <NAME>_EXE
# (RCPCONV_EXE, VARNOX_EXE, RCP2SMF_EXE, PMD2WAV_EXE), compiled in as the default and
# replaced by TH02_E2E_<NAME> when that is set.
function(th02_add_e2e test_target program_target name)
  target_link_libraries(${test_target} PRIVATE testsupport GTest::gtest_main)
  th02_e2e_program(${test_target} ${program_target} ${name})
  gtest_discover_tests(${test_target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS e2e)
endfunction()

# The launcher and the platform are compiled into the suites' support
# library as the defaults of E2E_LAUNCHER and E2E_PLATFORM, so that a suite
# run by hand behaves as under ctest.
target_compile_definitions(testsupport PRIVATE
  "E2E_DEFAULT_LAUNCHER=\"${TH02_E2E_LAUNCHER}\""
  "E2E_DEFAULT_PLATFORM=\"${TH02_E2E_PLATFORM}\"")
