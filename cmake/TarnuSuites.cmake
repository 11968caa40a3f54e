# Run at build time (after each link) by tarnu_test_suites: lists the test
# program's tests and writes one CTest entry per test suite into OUT.
#   -D PROGRAM=<test program> -D OUT=<file> -D WORKDIR=<folder>
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests --gtest_also_run_disabled_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
set(count 0)
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."),
  # their tests are indented below them.
  if(line MATCHES "^([^ #][^ ]*)\\.(  #.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND text
      "add_test([==[${suite}.*]==] \"${PROGRAM}\" [==[--gtest_filter=${suite}.*]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${suite}.*]==] PROPERTIES WORKING_DIRECTORY \"${WORKDIR}\""
      " ENVIRONMENT OMP_WAIT_POLICY=passive)\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test suite:\n${listing}")
endif()
file(WRITE "${OUT}" "${text}")
