# Build conventions shared by every area.

set(KVO_SANITIZE "" CACHE STRING "Sanitizers to build with, as a list (address;undefined or thread)")
if(KVO_SANITIZE)
  list(JOIN KVO_SANITIZE "," _kvo_san)
  add_compile_options(-fsanitize=${_kvo_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_kvo_san})
endif()

# The fuzz preset: clang, every object instrumented for libFuzzer and the
# sanitizers; only the fuzz targets link libFuzzer's main.
option(KVO_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(KVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KVO_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Winvalid-pch)
# Everything is position-independent: Qt requires it of its users, and one
# setting for every target lets all of them share the precompiled headers.
add_compile_options(-fPIC)

# Relative relocations packed (DT_RELR): the component libraries are
# mostly vtables, and their relocation tables outweighed the data they
# relocate (libServer: 380 KB of table for 140 KB of pointers), all of it
# read while the library is loaded.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" KVO_LINKER_PACKS_RELOCS)
if(KVO_LINKER_PACKS_RELOCS)
  add_link_options("LINKER:-z,pack-relative-relocs")
endif()

# Installed binaries find the platform libraries in prog/lib, whether they
# sit in prog/ itself or one folder below (DLLS/).
set(CMAKE_INSTALL_RPATH "$ORIGIN/lib;$ORIGIN/../lib;$ORIGIN")

# One precompiled header for libraries (position-independent) and one for
# executables and tests; every target reuses one of them, so the standard
# library and GoogleTest headers are parsed once per build.
set(KVO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint>
  <cstring> <deque> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <string_view> <thread> <unordered_map>
  <utility> <vector>)

add_library(kvo_pch_lib OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
set_target_properties(kvo_pch_lib PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_precompile_headers(kvo_pch_lib PRIVATE ${KVO_PCH_HEADERS})
# A precompiled header only serves code built with the same visibility
# (clang refuses it otherwise): libraries that hide their symbols share
# one of their own.
add_library(kvo_pch_hidden OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
set_target_properties(kvo_pch_hidden PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_precompile_headers(kvo_pch_hidden PRIVATE ${KVO_PCH_HEADERS})

# The file version record that every library and program of the tool set
# carries (kvo/sys/FileVersion.h): one object, linked into each of them.
add_library(kvo_file_version OBJECT ${CMAKE_SOURCE_DIR}/cmake/FileVersion.cpp)
set_target_properties(kvo_file_version PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(kvo_file_version PRIVATE ${CMAKE_SOURCE_DIR}/platform/sys/include)
foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    set(_kvo_version_${part} 0)
  else()
    set(_kvo_version_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()
target_compile_definitions(kvo_file_version PRIVATE
  "KVO_FILE_VERSION=${_kvo_version_MAJOR}, ${_kvo_version_MINOR}, ${_kvo_version_PATCH}, ${_kvo_version_TWEAK}")
function(kvo_carries_version name)
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:kvo_file_version>)
endfunction()

# kvo_library(<name> [SHARED|STATIC] SOURCES ... [PUBLIC ...] [PRIVATE ...])
# A library of an area: public headers in include/, sources in src/.
function(kvo_library name)
  cmake_parse_arguments(A "SHARED;STATIC;HIDDEN" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
    kvo_carries_version(${name})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(A_HIDDEN)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  if(A_HIDDEN)
    target_precompile_headers(${name} REUSE_FROM kvo_pch_hidden)
  else()
    target_precompile_headers(${name} REUSE_FROM kvo_pch_lib)
  endif()
endfunction()

add_library(kvo_pch_exe OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_precompile_headers(kvo_pch_exe PRIVATE ${KVO_PCH_HEADERS})

if(KVO_BUILD_TESTS)
  add_library(kvo_pch_test OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(kvo_pch_test PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(kvo_pch_test PRIVATE ${KVO_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
endif()

# kvo_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [PREFIX p])
# A GoogleTest binary with the common test main; every test case becomes a
# CTest test so that CTest runs them in parallel.
function(kvo_test name)
  if(NOT KVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT;PREFIX" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # Not part of the product (the structure test tells them apart).
  set_target_properties(${name} PROPERTIES KVO_TEST_ONLY ON)
  target_link_libraries(${name} PRIVATE kvo_testmain GTest::gtest GTest::gmock ${A_DEPS})
  target_precompile_headers(${name} REUSE_FROM kvo_pch_test)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Value-parameterised cases are named by their name generators: the
  # printed value of a case (a dump of its bytes) is no name.
  gtest_discover_tests(${name}
    TEST_PREFIX "${A_PREFIX}"
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# kvo_program(<name> SOURCES ... [DEPS ...]): an executable of the tool set.
function(kvo_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  kvo_carries_version(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_precompile_headers(${name} REUSE_FROM kvo_pch_exe)
endfunction()

# kvo_component(<name> SOURCES ... ARCHIVES ... DESTINATION <folder>)
# An in-process component library (lib<name>.so): its areas' static
# libraries linked whole (classes that add themselves to the class table as
# the library loads must not be dropped for being unreferenced), and nothing
# but the four entry points visible, not even the standard library's
# template instances.
function(kvo_component name)
  cmake_parse_arguments(A "" "DESTINATION" "SOURCES;ARCHIVES" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  kvo_carries_version(${name})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(lib ${A_ARCHIVES})
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
  set(map ${CMAKE_SOURCE_DIR}/cmake/component.map)
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}")
  # Everything it needs is linked in; clang's sanitizer runtime, though,
  # comes with the program that loads the library.
  if(NOT KVO_FUZZ)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  target_precompile_headers(${name} REUSE_FROM kvo_pch_hidden)
  install(TARGETS ${name} LIBRARY DESTINATION ${A_DESTINATION})
endfunction()

# kvo_fuzz_target(<name> SOURCES ... [DEPS ...] [INCLUDES ...] [DEFINITIONS ...]
#                  [SEEDS <folder> ...])
# A reader of outside bytes under libFuzzer: the sources define
# LLVMFuzzerTestOneInput (and may define LLVMFuzzerInitialize). Beside the
# sources: corpus/<name>/ (the seeds), reproducers/<name>/ (every input
# that ever failed) and <name>.dict. SEEDS names further seed folders, such
# as the installation data the reader is made for, read where they lie so
# that the seeds follow the data. The fuzz preset builds fuzz_<name>;
# the ordinary builds make a test, <name>_replay, that runs every seed and
# every reproducer through the same function.
set(KVO_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${KVO_FUZZ_MANIFEST} "")
function(kvo_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;INCLUDES;DEFINITIONS;SEEDS" ${ARGN})
  # The seed folders, ":"-separated: the target's own first.
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  foreach(folder ${A_SEEDS})
    string(APPEND corpus ":${folder}")
  endforeach()
  set(reproducers ${CMAKE_CURRENT_SOURCE_DIR}/reproducers/${name})
  set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
  if(KVO_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE kvo_fuzzcheck ${A_DEPS})
    target_include_directories(fuzz_${name} PRIVATE ${A_INCLUDES})
    target_compile_definitions(fuzz_${name} PRIVATE ${A_DEFINITIONS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    file(APPEND ${KVO_FUZZ_MANIFEST} "${name} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fuzz_${name} ${corpus} ${reproducers} ${dict}\n")
  endif()
  if(KVO_BUILD_TESTS)
    kvo_test(${name}_replay
      SOURCES ${A_SOURCES} ${CMAKE_SOURCE_DIR}/testing/src/FuzzReplay.cpp
      DEPS kvo_fuzzcheck kvo_sys ${A_DEPS}
      PREFIX "${name}.")
    target_include_directories(${name}_replay PRIVATE ${A_INCLUDES})
    target_compile_definitions(${name}_replay PRIVATE KVO_FUZZ_INPUTS="${corpus}:${reproducers}" ${A_DEFINITIONS})
  endif()
endfunction()
