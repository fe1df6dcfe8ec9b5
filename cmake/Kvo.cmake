# Build conventions shared by every area.

set(KVO_SANITIZE "" CACHE STRING "Sanitizers to build with, as a list (address;undefined or thread)")
if(KVO_SANITIZE)
  list(JOIN KVO_SANITIZE "," _kvo_san)
  add_compile_options(-fsanitize=${_kvo_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_kvo_san})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Winvalid-pch)
# Everything is position-independent: Qt requires it of its users, and one
# setting for every target lets all of them share the precompiled headers.
add_compile_options(-fPIC)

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

# kvo_library(<name> [SHARED|STATIC] SOURCES ... [PUBLIC ...] [PRIVATE ...])
# A library of an area: public headers in include/, sources in src/.
function(kvo_library name)
  cmake_parse_arguments(A "SHARED;STATIC;HIDDEN" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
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
  target_precompile_headers(${name} REUSE_FROM kvo_pch_lib)
endfunction()

add_library(kvo_pch_exe OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_precompile_headers(kvo_pch_exe PRIVATE ${KVO_PCH_HEADERS})

if(KVO_BUILD_TESTS)
  add_library(kvo_pch_test OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(kvo_pch_test PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(kvo_pch_test PRIVATE ${KVO_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
endif()

# kvo_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest binary with the common test main; every test case becomes a
# CTest test so that CTest runs them in parallel.
function(kvo_test name)
  if(NOT KVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kvo_testmain GTest::gtest GTest::gmock ${A_DEPS})
  target_precompile_headers(${name} REUSE_FROM kvo_pch_test)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# kvo_program(<name> SOURCES ... [DEPS ...]): an executable of the tool set.
function(kvo_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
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
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(lib ${A_ARCHIVES})
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
  set(map ${CMAKE_SOURCE_DIR}/cmake/component.map)
  target_link_options(${name} PRIVATE "LINKER:--no-undefined" "LINKER:--version-script=${map}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  target_precompile_headers(${name} REUSE_FROM kvo_pch_lib)
  install(TARGETS ${name} LIBRARY DESTINATION ${A_DESTINATION})
endfunction()
