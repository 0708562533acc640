# Compiler, linker and cache settings shared by every target.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(MORVO_PASSTHROUGH_ALLOCATOR "Every allocator forwards to malloc, keeping the label bookkeeping" OFF)
set(MORVO_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan+UBSan) or 'thread'")
option(MORVO_BUILD_BENCHMARKS "Build the Google Benchmark programs" ON)
option(MORVO_FUZZ "Build the libFuzzer targets (configure with CMAKE_CXX_COMPILER=clang++)" OFF)
option(MORVO_JUMBO_BUILD "Compile each engine library as a few jumbo units (builds that only run the tests)" OFF)
set(MORVO_JUMBO_BATCH_SIZE 16 CACHE STRING "Sources per jumbo unit; 0 makes one unit of each library, which shows every name clash")

# Optimised with light debug info; asserts stay on (no NDEBUG) so the checks
# that guard bad input and misuse run in every build the tests use.
# Sanitizer builds only run the tests: -O1 (what the sanitizers are tuned for) and, for ASan, no
# debug info compile in well under half the time; reports still name functions, and UBSan's
# carry their own source locations.
if(MORVO_SANITIZE STREQUAL "address")
  set(morvo_release_flags "-O1 -g0")
elseif(MORVO_SANITIZE STREQUAL "thread")
  set(morvo_release_flags "-O1 -g1")
else()
  set(morvo_release_flags "-O2 -g1")
endif()
set(CMAKE_C_FLAGS_RELWITHDEBINFO "${morvo_release_flags}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${morvo_release_flags}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g" CACHE STRING "" FORCE)
# Whether the code carries line tables: crash-trace tests expect source lines only then.
string(TOUPPER "${CMAKE_BUILD_TYPE}" morvo_build_type)
set(morvo_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${morvo_build_type}} ")
if(morvo_flags MATCHES " -g[1-3]? " AND NOT morvo_flags MATCHES " -g0 ")
  set(MORVO_HAS_SOURCE_LINES 1)
else()
  set(MORVO_HAS_SOURCE_LINES 0)
endif()

# Several algorithms depend on exact float results: no contraction, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math -msse2 -Wall -Wextra -Wno-unused-parameter)

find_program(MORVO_CCACHE ccache)
if(MORVO_CCACHE)
  # Paths below the checkout are hashed relative to it and the working folder is left out, so
  # worktrees and fresh clones elsewhere (CI) share the cache. Arguments that carry an absolute
  # path (a test's -D with a helper program's location) still differ and never mix.
  set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true ${MORVO_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

find_program(MORVO_MOLD mold)
if(MORVO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

if(MORVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(MORVO_SANITIZER_BUILD=1)
elseif(MORVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(MORVO_SANITIZER_BUILD=1 MORVO_TSAN_BUILD=1)
elseif(NOT MORVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MORVO_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(MORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MORVO_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Undefined behaviour stops the fuzz target like a crash, so the fuzz stage fails on it instead of
  # printing a report nobody reads.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(MORVO_FUZZ_BUILD=1)
endif()

if(MORVO_PASSTHROUGH_ALLOCATOR)
  add_compile_definitions(MORVO_PASSTHROUGH_ALLOCATOR=1)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(MORVO_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
