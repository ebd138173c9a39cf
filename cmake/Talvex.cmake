# Shared build helpers: every subsystem is one library target, every test
# folder one test executable.

set(TALVEX_WARNINGS -Wall -Wextra)
# g++ 12 reports copies inside std::string as overlapping at -O2 and above
# (GCC bug 105329), so optimised builds would drown in false positives.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TALVEX_WARNINGS -Wno-restrict)
endif()
if(TALVEX_WERROR)
  list(APPEND TALVEX_WARNINGS -Werror)
endif()

if(TALVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TALVEX_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # g++ 12 warns on every standalone fence (asio's handler blocks use them);
  # the fences stay, TSan just cannot model them and orders through the locks.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
endif()

# The linker. Linking a hundred programs against the same static libraries
# is much of a cold build; lld does it several times faster than the
# system's ld.bfd. "" keeps the compiler's default.
set(TALVEX_LINKER lld CACHE STRING "Linker for -fuse-ld (lld, gold, mold, bfd), empty for the compiler's default")
if(TALVEX_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${TALVEX_LINKER} TALVEX_LINKER_${TALVEX_LINKER}_WORKS)
  if(TALVEX_LINKER_${TALVEX_LINKER}_WORKS)
    add_link_options(-fuse-ld=${TALVEX_LINKER})
  else()
    message(STATUS "The linker ${TALVEX_LINKER} is not there: the compiler's default links")
  endif()
endif()

# Fuzzing instruments every library for coverage; only the fuzz programs
# link libFuzzer's main.
if(TALVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TALVEX_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Unity builds: each library and test program compiles its sources in
# batches, one unit per batch, so the heavy headers they share (GoogleTest,
# nlohmann-json, the standard library) are parsed and their templates
# instantiated once per batch instead of once per file. The batch files
# include the sources by paths relative to the checkout, so the compiler
# cache still matches a clone in another folder (CMake's own UNITY_BUILD
# writes absolute paths). A source with its own compile definitions or
# options, or with SKIP_UNITY_BUILD_INCLUSION set, is compiled on its own.
option(TALVEX_UNITY "Compile libraries and test programs in batches of sources" ON)
set(TALVEX_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")

# Test programs keep line tables only: enough for backtraces and a
# debugger's stack, and far cheaper to compile than full debug information.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TALVEX_TEST_DEBUG $<$<CONFIG:RelWithDebInfo,Debug>:-gline-tables-only>)
else()
  set(TALVEX_TEST_DEBUG $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endif()

# A test program's own code is a thin driver of the code under test, and its
# optimisation is more than half of its compile time at -O2. CI's g++ tree
# compiles it without (OFF); the code under test keeps the build type's.
option(TALVEX_TEST_OPTIMIZE "Optimise the test programs' own code as the build type does" ON)
set(TALVEX_TEST_OPT "")
if(NOT TALVEX_TEST_OPTIMIZE)
  set(TALVEX_TEST_OPT -O0)
endif()

# Precompiled headers: the standard library, fmt, nlohmann-json (and, for the
# test programs, GoogleTest) are parsed once per tree instead of once per
# source. Every library reuses one header compiled like a library source,
# every test program one compiled like a test source; the compilers refuse a
# header built with other settings (gcc's -Winvalid-pch is an error here), so
# both hosts take exactly the flags of the targets that reuse them. gcc loads
# its header whole, which at -O2 costs a library source more than the parsing
# it saves, so under gcc only the test programs use one.
option(TALVEX_PCH "Precompile the headers every library and test program shares" ON)
set(TALVEX_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <system_error> <thread> <tuple>
  <type_traits> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(TALVEX_PCH_TEST_HEADERS ${TALVEX_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
# Some libraries come with -pthread from their packages' flags, which
# defines _REENTRANT; every C++ source gets it, so one header fits them all.
if(TALVEX_PCH)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
endif()

function(talvex_pch_host target kind)
  set(source ${PROJECT_BINARY_DIR}/pch/${target}.cpp)
  if(kind STREQUAL "test")
    file(CONFIGURE OUTPUT ${source} CONTENT "// Generated: compiles the test programs' shared header.\nint main() { return 0; }\n")
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE ${TALVEX_WARNINGS} ${TALVEX_TEST_DEBUG} ${TALVEX_TEST_OPT})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(${target} PRIVATE ${TALVEX_PCH_TEST_HEADERS})
  else()
    file(CONFIGURE OUTPUT ${source} CONTENT "// Generated: compiles the libraries' shared header.\n")
    add_library(${target} STATIC ${source})
    target_compile_options(${target} PRIVATE ${TALVEX_WARNINGS})
    target_precompile_headers(${target} PRIVATE ${TALVEX_PCH_HEADERS})
  endif()
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  # clang stamps the header with its time, which the compiler cache would
  # take for a change.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# Called at the top, once the packages are found, so no folder's own
# settings reach the hosts.
function(talvex_add_pch_hosts)
  if(TALVEX_PCH)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      talvex_pch_host(talvex_pch_library library)
    endif()
    if(TALVEX_BUILD_TESTS)
      talvex_pch_host(talvex_pch_test test)
    endif()
  endif()
endfunction()

# A target reuses its kind's header ("library" or "test"); its own flags must
# be those of the host. The header's libraries join its link, so their
# definitions (FMT_SHARED, GTEST_HAS_PTHREAD) are on its command line as they
# were on the host's, also for a fuzz target that calls nothing of GoogleTest.
function(talvex_use_pch target kind)
  if(NOT TARGET talvex_pch_${kind})
    return()
  endif()
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  if(kind STREQUAL "test")
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  endif()
  target_precompile_headers(${target} REUSE_FROM talvex_pch_${kind})
endfunction()

# Called deferred, at the end of the folder that made the target, so
# sources added after talvex_add_test are batched too.
function(talvex_unity target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(batches "")
  set(content "")
  set(count 0)
  set(index 0)
  list(LENGTH sources total)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(opts ${src} COMPILE_OPTIONS)
    get_source_file_property(generated ${src} GENERATED)
    if(skip OR defs OR opts OR generated)
      continue()
    endif()
    set(path ${src})
    if(NOT IS_ABSOLUTE ${path})
      set(path ${dir}/${path})
    endif()
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} inside)
    if(NOT inside)
      continue()
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
    string(APPEND content "#include \"${rel}\"\n")
    set_source_files_properties(${src} PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR count "${count} + 1")
    if(count EQUAL TALVEX_UNITY_BATCH)
      list(APPEND batches "${content}")
      set(content "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(APPEND batches "${content}")
  endif()
  foreach(batch IN LISTS batches)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
    # Rewritten only when its list changes, so a configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: a unity batch of ${target}.\n${batch}")
    target_sources(${target} PRIVATE ${file})
    # g++ takes a source's anonymous-namespace types inside one of its
    # classes for a header's mistake once the source is included.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  if(index GREATER 0)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

function(talvex_defer_unity target)
  if(TALVEX_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL talvex_unity ${target})")
  endif()
endfunction()


# Adds every direct child folder of DIR that has a CMakeLists.txt, in sorted
# order, so a new subsystem plugs in without editing a shared list.
function(talvex_add_children dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child})
    if(IS_DIRECTORY ${path} AND EXISTS ${path}/CMakeLists.txt AND NOT "${dir}/${child}" STREQUAL "src/common")
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# talvex_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Creates the static library talvex_<name> with the alias talvex::<name>.
# Public headers are included as "<folder>/<header>.h" from src/ or libs/.
function(talvex_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(talvex_${name} STATIC ${ARG_SOURCES})
  add_library(talvex::${name} ALIAS talvex_${name})
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_include_directories(talvex_${name} PUBLIC ${parent})
  target_compile_options(talvex_${name} PRIVATE ${TALVEX_WARNINGS})
  target_link_libraries(talvex_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  talvex_use_pch(talvex_${name} library)
  talvex_defer_unity(talvex_${name})
  set_property(GLOBAL APPEND PROPERTY TALVEX_LIBRARIES ${name})
endfunction()

# Writes <build>/talvex_layers.txt for scripts/check-layers.sh: the include
# roots, then per library "lib <name> <folder> <linked talvex libraries...>".
# A library's folder is the deepest one holding all its sources in the tree.
# Call once every library is defined, so later target_link_libraries count.
function(talvex_write_layers)
  get_property(libs GLOBAL PROPERTY TALVEX_LIBRARIES)
  set(roots "")
  set(lines "")
  foreach(name IN LISTS libs)
    get_target_property(dir talvex_${name} SOURCE_DIR)
    get_filename_component(root ${dir} DIRECTORY)
    file(RELATIVE_PATH root ${PROJECT_SOURCE_DIR} ${root})
    list(APPEND roots "root ${root}")
    get_target_property(sources talvex_${name} SOURCES)
    set(folder "")
    foreach(src IN LISTS sources)
      if(NOT IS_ABSOLUTE ${src})
        set(src ${dir}/${src})
      endif()
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${src} generated)
      if(generated)
        continue()
      endif()
      get_filename_component(src_dir ${src} DIRECTORY)
      if(folder STREQUAL "")
        set(folder ${src_dir})
      endif()
      cmake_path(IS_PREFIX folder ${src_dir} inside)
      while(NOT inside)
        get_filename_component(folder ${folder} DIRECTORY)
        cmake_path(IS_PREFIX folder ${src_dir} inside)
      endwhile()
    endforeach()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    get_target_property(links talvex_${name} LINK_LIBRARIES)
    set(deps "")
    foreach(link IN LISTS links)
      if(link MATCHES "^talvex(::|_)(.+)$")
        list(APPEND deps ${CMAKE_MATCH_2})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES deps)
    list(JOIN deps " " deps)
    list(APPEND lines "lib ${name} ${folder} ${deps}")
  endforeach()
  list(REMOVE_DUPLICATES roots)
  list(APPEND roots ${lines})
  list(JOIN roots "\n" content)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/talvex_layers.txt CONTENT "${content}\n" @ONLY)
endfunction()

# The thread sanitizer only finds something where more than one thread runs,
# so CI's thread-sanitizer tree builds and runs only the test programs marked
# THREADS (the others are left out of its build and shown as disabled).
option(TALVEX_THREAD_TESTS_ONLY "Build and run only the test programs marked THREADS" OFF)

# Registers a test program's CTest test; a program not marked THREADS is
# left out under TALVEX_THREAD_TESTS_ONLY.
function(talvex_register_test name exe threads)
  add_test(NAME ${name} COMMAND ${exe} ${ARGN})
  if(threads)
    set_tests_properties(${name} PROPERTIES LABELS threads)
  elseif(TALVEX_THREAD_TESTS_ONLY)
    set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
    set_tests_properties(${name} PROPERTIES DISABLED ON)
  endif()
endfunction()

# A tree may leave out the tests that need the run's display (CI's
# AddressSanitizer tree: they run on the other two), shown as disabled.
option(TALVEX_DISPLAY_TESTS "Build and run the tests marked DISPLAY" ON)

# A test program's time limit; sanitized code runs several times slower.
if(TALVEX_SANITIZE OR TALVEX_SANITIZE_THREAD)
  set(TALVEX_TEST_TIMEOUT 900)
else()
  set(TALVEX_TEST_TIMEOUT 300)
endif()

# talvex_add_test(<name> [NO_UNITY] [THREADS] [DISPLAY] [SOUND] SOURCES ... [DEPS ...])
# One GoogleTest executable test_<name>, registered as one CTest test.
# NO_UNITY compiles every source on its own (X11's macros, Status or None,
# would leak from one source into the next). THREADS: the code under test
# runs on more than one thread (the test gets the label "threads"). DISPLAY
# (label "display"): the test drives the display the run gives it
# (scripts/test.sh starts a virtual one) and runs alone, as the whole program
# with its web processes is timing-sensitive on a loaded machine; SOUND
# (label "sound"): it uses the run's sound server, one such test at a time.
# A program in which a case skipped reports a skip.
# Paths a test needs (fixtures, programs the build makes) come through the
# test's environment, never compile definitions: an absolute path compiled in
# would key the compiler cache to one checkout.
function(talvex_add_test name)
  cmake_parse_arguments(ARG "NO_UNITY;THREADS;DISPLAY;SOUND" "" "SOURCES;DEPS" ${ARGN})
  # One entry for every test program, compiled once.
  if(NOT TARGET talvex_test_main)
    add_library(talvex_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/gtest_main.cpp)
    target_compile_options(talvex_test_main PRIVATE ${TALVEX_WARNINGS} ${TALVEX_TEST_DEBUG} ${TALVEX_TEST_OPT})
    target_link_libraries(talvex_test_main PUBLIC GTest::gtest GTest::gmock)
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  target_compile_options(test_${name} PRIVATE ${TALVEX_WARNINGS} ${TALVEX_TEST_DEBUG} ${TALVEX_TEST_OPT})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_NO_UNITY)
    talvex_defer_unity(test_${name})
  endif()
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} talvex_test_main)
  talvex_use_pch(test_${name} test)
  talvex_register_test(${name} test_${name} "${ARG_THREADS}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${TALVEX_TEST_TIMEOUT} SKIP_RETURN_CODE 77
    ENVIRONMENT "TALVEX_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;TALVEX_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_DISPLAY AND NOT TALVEX_DISPLAY_TESTS)
    set_target_properties(test_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    set_tests_properties(${name} PROPERTIES DISABLED ON)
  endif()
  if(ARG_DISPLAY)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL ON)
    # The toolkit looks for no accessibility bus on the run's display.
    set_property(TEST ${name} APPEND PROPERTY LABELS display)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT NO_AT_BRIDGE=1)
  else()
    # The others run as without a display (those that need an X server start
    # their own).
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION "DISPLAY=unset:" "WAYLAND_DISPLAY=unset:")
  endif()
  if(ARG_SOUND)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK sound_server)
    set_property(TEST ${name} APPEND PROPERTY LABELS sound)
  endif()
endfunction()

# A test once more in another desktop: `name`_`suffix` runs test_`name`
# (only the cases of the gtest filter `cases`) with the same properties and
# the variables after them added.
function(talvex_test_variant name suffix cases)
  add_test(NAME ${name}_${suffix} COMMAND test_${name} --gtest_filter=${cases})
  foreach(property ENVIRONMENT ENVIRONMENT_MODIFICATION LABELS TIMEOUT RUN_SERIAL SKIP_RETURN_CODE DISABLED)
    get_test_property(${name} ${property} value)
    if(value)
      set_property(TEST ${name}_${suffix} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  set_property(TEST ${name}_${suffix} APPEND PROPERTY ENVIRONMENT ${ARGN})
endfunction()

# talvex_add_fuzz(<name> SOURCES ... [DEPS ...])
# With TALVEX_FUZZ: the libFuzzer program fuzz_<name>, part of the target
# "fuzz". Otherwise, when tests are built: fuzz_replay_<name>, which runs every
# file of fuzz/corpus/<name> through the same entry point, as the test
# fuzz_<name>.
function(talvex_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(TALVEX_FUZZ)
    set(exe fuzz_${name})
    add_executable(${exe} ${ARG_SOURCES})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz ${exe})
  else()
    set(exe fuzz_replay_${name})
    # One replay entry for every target, compiled once.
    if(NOT TARGET talvex_fuzz_replay_main)
      # Built for the replays that link it only (the thread-sanitizer tree has none).
      add_library(talvex_fuzz_replay_main OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_compile_options(talvex_fuzz_replay_main PRIVATE ${TALVEX_WARNINGS} ${TALVEX_TEST_DEBUG} ${TALVEX_TEST_OPT})
      target_include_directories(talvex_fuzz_replay_main PRIVATE ${PROJECT_SOURCE_DIR})
    endif()
    add_executable(${exe} ${ARG_SOURCES} $<TARGET_OBJECTS:talvex_fuzz_replay_main>)
    # The target's own source is a test program's own code (its reference
    # parsers are heavy templates); a parser's source listed beside it
    # (a path from the checkout's root) is code under test and keeps the
    # build type's optimisation.
    foreach(src IN LISTS ARG_SOURCES)
      if(NOT IS_ABSOLUTE ${src})
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${TALVEX_TEST_OPT})
      endif()
    endforeach()
    target_compile_options(${exe} PRIVATE ${TALVEX_TEST_DEBUG})
    # Parsers on one thread: not for the thread sanitizer.
    talvex_register_test(fuzz_${name} ${exe} OFF ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300)
  endif()
  target_compile_options(${exe} PRIVATE ${TALVEX_WARNINGS})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS})
  # The target's own source is compiled as a test program's is, so it reuses
  # their precompiled header; a parser's source beside it keeps the build
  # type's optimisation, which that header was not built with.
  if(NOT TALVEX_FUZZ OR TALVEX_TEST_OPT STREQUAL "")
    foreach(src IN LISTS ARG_SOURCES)
      if(IS_ABSOLUTE ${src})
        set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    talvex_use_pch(${exe} test)
  endif()
endfunction()
