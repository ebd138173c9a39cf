# The speech-to-text engine: whisper.cpp at one pinned release, built as
# static libraries inside this build (whisper and ggml's CPU backend only).
#
# Where its source comes from, first match wins:
#   TALVEX_WHISPER_SOURCE   a folder or a .tar.gz (cache variable or environment);
#   <TALVEX_THIRD_PARTY_DIR>/whisper.cpp-<version>.tar.gz, checked against the
#                           digest below;
#   otherwise fetched from the public repository at the pinned commit.
#
# talvex_add_whisper_engine() defines the engine's target `whisper` and sets
# TALVEX_HAVE_WHISPER, which is OFF when no source could be had.

include(FetchContent)

set(TALVEX_WHISPER_VERSION 1.9.3)
set(TALVEX_WHISPER_COMMIT 371b5a7561823ab2bb32142d2751e35e7534727b)
# The release tarball of the shared third-party folder. Its SHA256SUMS travels
# with it, so the digest we trust is the one written here.
set(TALVEX_WHISPER_TARBALL_SHA256 ea92da7d45442f994cba7d732cd7ff479ddf8c1f5c5b53f847b7369a2ec0bd3d)

set(_talvex_third_party_default "${CMAKE_SOURCE_DIR}/../shared/third_party")
if(DEFINED ENV{TALVEX_THIRD_PARTY_DIR})
  set(_talvex_third_party_default "$ENV{TALVEX_THIRD_PARTY_DIR}")
endif()
cmake_path(NORMAL_PATH _talvex_third_party_default)
set(TALVEX_THIRD_PARTY_DIR "${_talvex_third_party_default}" CACHE PATH
    "Folder of third-party sources and test data (whisper.cpp tarball, test model, sample audio)")
set(TALVEX_WHISPER_SOURCE "$ENV{TALVEX_WHISPER_SOURCE}" CACHE STRING
    "whisper.cpp source to build: a folder or a .tar.gz (empty: the third-party folder's tarball, else fetched)")
set(TALVEX_WHISPER_GIT_REPOSITORY "https://github.com/ggml-org/whisper.cpp.git" CACHE STRING
    "Where whisper.cpp is fetched from when no local source is found")
mark_as_advanced(TALVEX_WHISPER_GIT_REPOSITORY)

function(talvex_add_whisper_engine)
  set(TALVEX_HAVE_WHISPER ON CACHE INTERNAL "")
  if(TARGET whisper)
    return()
  endif()
  set(tarball "${TALVEX_THIRD_PARTY_DIR}/whisper.cpp-${TALVEX_WHISPER_VERSION}.tar.gz")
  if(TALVEX_WHISPER_SOURCE)
    if(IS_DIRECTORY "${TALVEX_WHISPER_SOURCE}")
      message(STATUS "whisper.cpp: from the folder ${TALVEX_WHISPER_SOURCE}")
      FetchContent_Declare(talvex_whisper SOURCE_DIR "${TALVEX_WHISPER_SOURCE}")
    elseif(EXISTS "${TALVEX_WHISPER_SOURCE}")
      message(STATUS "whisper.cpp: from the archive ${TALVEX_WHISPER_SOURCE}")
      FetchContent_Declare(talvex_whisper URL "${TALVEX_WHISPER_SOURCE}")
    else()
      message(FATAL_ERROR "TALVEX_WHISPER_SOURCE names ${TALVEX_WHISPER_SOURCE}, which does not exist")
    endif()
  elseif(EXISTS "${tarball}")
    message(STATUS "whisper.cpp: from ${tarball}")
    FetchContent_Declare(talvex_whisper URL "${tarball}" URL_HASH SHA256=${TALVEX_WHISPER_TARBALL_SHA256})
  else()
    # A machine with neither the archive nor a way to the repository still
    # builds, with the stand-in engine, instead of failing to configure.
    execute_process(COMMAND git ls-remote --exit-code "${TALVEX_WHISPER_GIT_REPOSITORY}" HEAD
                    RESULT_VARIABLE reachable OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
    if(NOT reachable EQUAL 0)
      message(WARNING "whisper.cpp: no source (no ${tarball}, and ${TALVEX_WHISPER_GIT_REPOSITORY} "
                      "cannot be reached): building without a speech-to-text engine")
      set(TALVEX_HAVE_WHISPER OFF CACHE INTERNAL "")
      return()
    endif()
    message(STATUS "whisper.cpp: fetching ${TALVEX_WHISPER_COMMIT} from ${TALVEX_WHISPER_GIT_REPOSITORY}")
    FetchContent_Declare(talvex_whisper GIT_REPOSITORY "${TALVEX_WHISPER_GIT_REPOSITORY}"
                         GIT_TAG ${TALVEX_WHISPER_COMMIT} GIT_PROGRESS OFF)
  endif()
  FetchContent_GetProperties(talvex_whisper)
  if(NOT talvex_whisper_POPULATED)
    FetchContent_Populate(talvex_whisper)
  endif()

  # Only the CPU library, for any machine of the build's architecture.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  set(WHISPER_BUILD_IS_DEV OFF)
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_CURL OFF)
  set(WHISPER_SDL2 OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(WHISPER_FATAL_WARNINGS OFF)
  set(GGML_NATIVE OFF)
  set(GGML_ALL_WARNINGS OFF)
  set(GGML_FATAL_WARNINGS OFF)
  set(GGML_BUILD_TESTS OFF)
  set(GGML_BUILD_EXAMPLES OFF)
  set(GGML_METAL OFF)
  set(GGML_BLAS OFF)
  set(GGML_CUDA OFF)
  set(GGML_VULKAN OFF)
  # Our compiler launcher (with its path-relative cache keys) applies instead.
  set(GGML_CCACHE OFF)
  # ggml stamps the commit of whatever git checkout holds its source, which
  # in an unpacked tarball is ours: every commit here would rebuild it.
  set(GIT_EXE OFF)
  string(SUBSTRING ${TALVEX_WHISPER_COMMIT} 0 7 GGML_BUILD_COMMIT)
  set(WHISPER_BUILD_COMMIT ${GGML_BUILD_COMMIT})
  set(WHISPER_BUILD_NUMBER 0)
  set(CMAKE_CXX_STANDARD 17)
  unset(CMAKE_CXX_EXTENSIONS)
  # Optimised in every build type: a debug or sanitizer tree debugs our
  # code, and an unoptimised engine makes each transcription take minutes.
  # Nor does it need debug information.
  foreach(lang C CXX)
    foreach(config DEBUG RELWITHDEBINFO MINSIZEREL)
      set(CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_RELEASE}")
    endforeach()
  endforeach()

  # The engine is not ours to warn about or instrument: drop our
  # sanitizer and coverage options from the folder options it inherits, and
  # silence its warnings. Our code calling it stays instrumented.
  get_directory_property(saved_options COMPILE_OPTIONS)
  set(engine_options "")
  foreach(option IN LISTS saved_options)
    if(NOT option MATCHES "^-f(no-)?sanitize" AND NOT option STREQUAL "-Wno-tsan")
      list(APPEND engine_options "${option}")
    endif()
  endforeach()
  list(APPEND engine_options -w)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${engine_options}")
  add_subdirectory(${talvex_whisper_SOURCE_DIR} ${talvex_whisper_BINARY_DIR} EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${saved_options}")
endfunction()
