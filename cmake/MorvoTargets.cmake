# Helpers that give every subsystem the same shape: one static library per
# folder, one test executable per subsystem, benchmarks beside them.

# Jumbo units: the C++ sources of a library, MORVO_JUMBO_BATCH_SIZE at a time (0: all of them), become
# generated sources that include them, so the headers they share are parsed once per unit instead of
# once per source. Sources marked with the source property MORVO_JUMBO_SKIP (set before the library is
# added), generated sources and C sources stay units of their own. Tests stay one source per unit, as
# their helpers share names far more.
function(morvo_jumbo_sources name out_var)
  set(kept)
  set(batch)
  set(units)
  set(count 0)
  set(index 0)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    get_source_file_property(skip ${path} MORVO_JUMBO_SKIP)
    get_source_file_property(generated ${path} GENERATED)
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT path MATCHES "\\.cpp$" OR skip OR generated OR in_build EQUAL 0)
      list(APPEND kept ${source})
      continue()
    endif()
    string(APPEND batch "#include \"${path}\"\n")
    math(EXPR count "${count} + 1")
    if(MORVO_JUMBO_BATCH_SIZE GREATER 0 AND count EQUAL MORVO_JUMBO_BATCH_SIZE)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/Jumbo/${name}_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${batch}")
      list(APPEND units ${unit})
      math(EXPR index "${index} + 1")
      set(batch)
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/Jumbo/${name}_${index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${batch}")
    list(APPEND units ${unit})
  endif()
  set(${out_var} ${units} ${kept} PARENT_SCOPE)
endfunction()

# morvo_add_library(Name SOURCES ... [DEPS ...])
function(morvo_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(sources ${A_SOURCES})
  if(MORVO_JUMBO_BUILD)
    morvo_jumbo_sources(${name} sources ${A_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# Test bodies are not measured; -O1 compiles the assertion-heavy sources much faster while
# the libraries under test keep the build's own optimisation.
# Every test also compiles with _REENTRANT, which the thread-using libraries' own flags (SDL's, the
# managed runtime's) bring to about half of them: the compiler accepts a precompiled header only
# where the macros it depends on are the same.
function(morvo_test_compile_settings name)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  target_compile_definitions(${name} PRIVATE _REENTRANT)
endfunction()

# One precompiled test framework header for every test executable: compiling it costs ~13
# processor-seconds, once per build instead of once per test executable. The tests compile with
# the same options as this target, so the compiler accepts the header for each of them.
set(morvo_test_header_source ${CMAKE_BINARY_DIR}/MorvoTestHeader.cpp)
file(CONFIGURE OUTPUT ${morvo_test_header_source} CONTENT "// Carries the tests' shared precompiled header.\n")
add_library(MorvoTestHeader OBJECT ${morvo_test_header_source})
target_link_libraries(MorvoTestHeader PRIVATE GTest::gtest GTest::gmock)
target_precompile_headers(MorvoTestHeader PRIVATE <gtest/gtest.h>)
morvo_test_compile_settings(MorvoTestHeader)

# morvo_add_test(Name LABELS ... SOURCES ... [DEPS ...] [NO_GTEST_MAIN] [SANITIZE] [THREADS]
#                [SANITIZE_SKIP pattern:pattern...] [THREADS_SKIP pattern:pattern...] [ENVIRONMENT ...])
# One CTest entry per executable. SANITIZE adds it to the set that the
# address-sanitizer build compiles and runs; THREADS (tests that run work on
# threads of their own) to the set that the thread-sanitizer build runs.
# THREADS_SKIP names test cases (gtest patterns) that the thread-sanitizer build
# leaves out: single-threaded ones that run many times slower under it.
# SANITIZE_SKIP names those the address-sanitizer build leaves out (say why where it is used).
# Nothing that starts the managed runtime may be marked THREADS (Runtime/Mono/README.md).
function(morvo_add_test name)
  cmake_parse_arguments(A "NO_GTEST_MAIN;SANITIZE;THREADS" "TIMEOUT;SANITIZE_SKIP;THREADS_SKIP" "LABELS;SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  morvo_test_compile_settings(${name})
  target_precompile_headers(${name} REUSE_FROM MorvoTestHeader)
  set(labels ${A_LABELS})
  if(A_SANITIZE)
    list(APPEND labels sanitize)
    set_property(GLOBAL APPEND PROPERTY MORVO_SANITIZED_TESTS ${name})
  endif()
  if(A_THREADS)
    list(APPEND labels threads)
    set_property(GLOBAL APPEND PROPERTY MORVO_THREAD_TESTS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY MORVO_TESTS ${name})
  set(arguments --gtest_brief=1)
  if(MORVO_SANITIZE STREQUAL "thread" AND A_THREADS_SKIP)
    list(APPEND arguments "--gtest_filter=-${A_THREADS_SKIP}")
  elseif(MORVO_SANITIZE STREQUAL "address" AND A_SANITIZE_SKIP)
    list(APPEND arguments "--gtest_filter=-${A_SANITIZE_SKIP}")
  endif()
  add_test(NAME ${name} COMMAND ${name} ${arguments})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  # A fixed home and locale: scripts format numbers in the culture the environment names, so a
  # developer's own language setting ("1,5" for "1.5") must not change what the tests compare.
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "LC_ALL=C.UTF-8;LANG=C.UTF-8;HOME=${CMAKE_BINARY_DIR}/test-home;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/.config;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/.local/share;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/.cache;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/test-home/run;${A_ENVIRONMENT}")
endfunction()

# morvo_add_benchmark(Name SOURCES ... [DEPS ...])
function(morvo_add_benchmark name)
  if(NOT MORVO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY MORVO_BENCHMARKS ${name})
endfunction()

# morvo_add_fuzzer(Name SOURCES ... [DEPS ...] (SEEDS ... | SEED_FILES ...)): a libFuzzer program,
# built only in a MORVO_FUZZ configuration. The sources define LLVMFuzzerTestOneInput.
# Every target starts from seeds, which the build writes to fuzz-seeds/Name: SEEDS are sources
# defining 'FuzzSeedList NameSeeds()' (Tools/FuzzSeeds/FuzzSeeds.h), run by a small writer program;
# SEED_FILES are checked-in inputs copied as they are.
function(morvo_add_fuzzer name)
  if(NOT MORVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;SEEDS;SEED_FILES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY MORVO_FUZZERS ${name})

  set(seed_dir ${CMAKE_BINARY_DIR}/fuzz-seeds/${name})
  set(stamp ${CMAKE_BINARY_DIR}/fuzz-seeds/${name}.stamp)
  if(A_SEEDS)
    add_executable(${name}Seeds ${PROJECT_SOURCE_DIR}/Tools/FuzzSeeds/FuzzSeedWriter.cpp ${A_SEEDS})
    target_include_directories(${name}Seeds PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name}Seeds PRIVATE MORVO_FUZZ_SEEDS=${name}Seeds)
    target_link_libraries(${name}Seeds PRIVATE ${A_DEPS})
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${name}Seeds ${seed_dir}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${name}Seeds VERBATIM)
  elseif(A_SEED_FILES)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${seed_dir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${seed_dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${A_SEED_FILES} ${seed_dir}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${A_SEED_FILES} VERBATIM)
  else()
    message(FATAL_ERROR "fuzz target ${name} has no seeds: give SEEDS or SEED_FILES")
  endif()
  add_custom_target(${name}SeedFolder DEPENDS ${stamp})
  add_dependencies(${name} ${name}SeedFolder)
endfunction()

# Aggregate targets: 'morvo_tests' builds every test, 'morvo_sanitized_tests'
# only those the address-sanitizer build runs, 'morvo_thread_tests' those the
# thread-sanitizer build runs, 'morvo_benchmarks' every benchmark,
# 'morvo_fuzzers' every fuzzer of a MORVO_FUZZ build.
function(morvo_finish_targets)
  get_property(tests GLOBAL PROPERTY MORVO_TESTS)
  get_property(sanitized GLOBAL PROPERTY MORVO_SANITIZED_TESTS)
  get_property(threaded GLOBAL PROPERTY MORVO_THREAD_TESTS)
  get_property(benches GLOBAL PROPERTY MORVO_BENCHMARKS)
  get_property(fuzzers GLOBAL PROPERTY MORVO_FUZZERS)
  add_custom_target(morvo_fuzzers)
  if(fuzzers)
    add_dependencies(morvo_fuzzers ${fuzzers})
    # The test script runs every fuzzer named here, so a new target joins the runs by itself.
    list(JOIN fuzzers "\n" fuzzer_lines)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${fuzzer_lines}\n")
  endif()
  add_custom_target(morvo_tests)
  add_custom_target(morvo_sanitized_tests)
  add_custom_target(morvo_thread_tests)
  add_custom_target(morvo_benchmarks)
  if(tests)
    add_dependencies(morvo_tests ${tests})
  endif()
  if(sanitized)
    add_dependencies(morvo_sanitized_tests ${sanitized})
  endif()
  if(threaded)
    add_dependencies(morvo_thread_tests ${threaded})
  endif()
  if(benches)
    add_dependencies(morvo_benchmarks ${benches})
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-home/.config ${CMAKE_BINARY_DIR}/test-home/run)
endfunction()
