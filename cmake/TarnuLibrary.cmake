# Unity build: a target's .cpp files are compiled TARNU_UNITY_BATCH at a time
# (in name order; 0, the default: all of them), each batch as one translation
# unit, so the headers are parsed and the templates instantiated and compiled
# once per batch. Two files of one batch share their file-local names: see
# README, "Build", for a clash.
function(tarnu_unity name)
  if(TARNU_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARNU_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # In a batch each .cpp is an included file, and g++ takes its types with
      # members from the anonymous namespace for header types; they are not.
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# One static library per source folder; every .cpp of the folder belongs to it,
# so adding a file needs no edit here.
function(tarnu_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  if(NOT ARG_NO_UNITY)
    tarnu_unity(${name})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} OpenMP::OpenMP_CXX)
endfunction()

# GoogleTest and the standard headers are parsed once per build rather than
# once per batch (1.4 s each): the first program of a kind precompiles them,
# the others reuse its header, so all of a kind must share their flags.
function(tarnu_shared_pch name kind)
  if(NOT TARNU_PCH)
    return()
  endif()
  get_property(host GLOBAL PROPERTY TARNU_PCH_HOST_${kind})
  if(host)
    target_precompile_headers(${name} REUSE_FROM ${host})
  else()
    set_property(GLOBAL PROPERTY TARNU_PCH_HOST_${kind} ${name})
    target_precompile_headers(${name} PRIVATE ${ARGN})
  endif()
endfunction()

# One test program per test folder.
function(tarnu_test_folder name)
  cmake_parse_arguments(ARG "NO_UNITY;PER_TEST" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  if(NOT ARG_NO_UNITY AND TARNU_UNITY_TESTS)
    tarnu_unity(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tarnu_testsupport GTest::gtest_main)
  tarnu_shared_pch(${name} TESTS <gtest/gtest.h> <algorithm> <cmath> <filesystem> <fstream> <functional>
                   <memory> <sstream> <string> <vector> ${PROJECT_SOURCE_DIR}/tests/support/test_support.h)
  # The code under test keeps its build's optimisation; the test bodies (long
  # runs of GoogleTest macros) compile in 40% less time at -O0 than at -O1 and
  # spend their time in that code or in the programs they start. Flow-based
  # warnings need g++'s optimiser; clang gives its own at -O0 in the sanitizer pass.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O0>)
  # Under the sanitizers clang spent twice as long on a test body at -O1 as at
  # -O0, and the bodies are three quarters of that build; the libraries they
  # test keep -O1, and the instrumentation is the same at both levels.
  # UBSan's checks of the test bodies' own arithmetic took 40% of their
  # compile; the code under test keeps them, and ASan stays in both.
  if(TARNU_SANITIZE)
    target_compile_options(${name} PRIVATE -O0 -fno-sanitize=undefined)
  endif()
  # ctest runs many test programs side by side: a team that spins between its
  # parallel loops takes the cores its neighbours wait for (a thread-count test
  # spent 4x the processor time spinning), so idle threads sleep.
  if(TARNU_SANITIZE)
    # Under the sanitizers a test program takes a quarter of a second to start
    # and to check its leaks at its end, as long as most tests take: one entry
    # per program, or per suite where the tests run the programs for seconds.
    if(ARG_PER_TEST)
      tarnu_test_suites(${name} OFF)
    else()
      tarnu_test_suites(${name} ON)
    endif()
  elseif(NOT ARG_PER_TEST)
    tarnu_test_suites(${name} OFF)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT OMP_WAIT_POLICY=passive)
  endif()
endfunction()

# A test program takes 0.1 s to start and, under the sanitizers, to check for
# leaks at its end, as long as most of its tests take (more on a loaded
# machine): each test suite is one CTest entry ("Suite.*"), or with `whole`
# the program is one ("test_core.*"), its tests run one after the other in
# one process, the leaks checked at its end. Folders whose tests run the
# programs for seconds keep an entry per test (PER_TEST) in the Release pass,
# so that they spread over the cores.
function(tarnu_test_suites name whole)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${name}> -D OUT=${out} -D WHOLE=${whole}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/TarnuSuites.cmake
    BYPRODUCTS ${out} VERBATIM)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake
       "if(EXISTS \"${out}\")\n  include(\"${out}\")\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
endfunction()
