# libFuzzer targets (clang, see the fuzz preset), each run briefly as a test
# of its own (label "fuzz") from a starting corpus that a program of the
# same folder writes fresh into the build tree. The run's new inputs stay in
# that corpus, and its findings beside it (<name>-crash-..., say).
set(TH02_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs as a test, in seconds")

# th02_add_fuzzer(<name> SOURCES <file>... LIBS <target>...
#                 SEEDS <file>... [SEED_LIBS <target>...])
# The fuzz target <name>, and <name>_seeds, the program that writes its
# starting corpus into the folder it is given. Under the limits that the
# programs hold to: an input that takes more than 512 MB of memory, at once
# or in one allocation, or more than ten seconds, is a finding. The target
# carries its AddressSanitizer options (fuzz_options.cpp: a quarantine small
# enough for that limit), so a run by hand holds to it as the test does.
function(th02_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "" "SOURCES;LIBS;SEEDS;SEED_LIBS")
  add_executable(${name} ${fuzz_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_options.cpp)
  target_link_libraries(${name} PRIVATE ${fuzz_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)

  add_executable(${name}_seeds ${fuzz_SEEDS})
  target_link_libraries(${name}_seeds PRIVATE ${fuzz_SEED_LIBS})

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}_seeds COMMAND ${name}_seeds ${corpus})
  set_tests_properties(${name}_seeds PROPERTIES LABELS fuzz FIXTURES_SETUP ${name}_corpus)
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${TH02_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=512 -malloc_limit_mb=512
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${corpus})
  math(EXPR timeout "${TH02_FUZZ_SECONDS} + 90")
  set_tests_properties(${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED ${name}_corpus TIMEOUT ${timeout})
endfunction()
