# Run at build time (after each link) by tarnu_test_suites: lists the test
# program's tests and writes its CTest entries into OUT, one per test suite,
# or with WHOLE=ON one for the whole program. Each entry's COST is its number
# of tests, so that a first run, which has no times yet, starts the largest
# entries first rather than leaving one core to the last of them.
#   -D PROGRAM=<test program> -D OUT=<file> -D WORKDIR=<folder> [-D WHOLE=ON]
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests --gtest_also_run_disabled_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(total 0)
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."),
  # their tests are indented below them.
  if(line MATCHES "^([^ #][^ ]*)\\.(  #.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR tests_${suite} "${tests_${suite}} + 1")
    math(EXPR total "${total} + 1")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${PROGRAM} lists no test suite:\n${listing}")
endif()

set(text "")
macro(add_entry name filter count)
  string(APPEND text
    "add_test([==[${name}]==] \"${PROGRAM}\" [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKDIR}\""
    " ENVIRONMENT OMP_WAIT_POLICY=passive COST ${count})\n")
endmacro()
if(WHOLE)
  get_filename_component(program_name "${PROGRAM}" NAME)
  add_entry("${program_name}.*" "*" ${total})
else()
  foreach(suite IN LISTS suites)
    add_entry("${suite}.*" "${suite}.*" ${tests_${suite}})
  endforeach()
endif()
file(WRITE "${OUT}" "${text}")
