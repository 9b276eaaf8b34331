# Run after a test program is built in the address-checked build: writes the
# ctest file that runs it one test suite per process, every test of the suite
# in it, instead of one process per test. Starting a program there (the
# checker's set-up, the window system, the leak check at its end) took about
# a second, more than most tests themselves. The tests named in NUMERIC get a
# process each with the label numeric, as in the normal build.
#
#   cmake -D EXE=<program> -D OUT=<ctest file> -D WORKDIR=<folder>
#         -D NUMERIC=<Suite.Test;...> -P SuiteTests.cmake
cmake_minimum_required(VERSION 3.16)

execute_process(COMMAND ${EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# "Suite.\n  Test\n  Test  # a comment\n": suites in their order, with their tests.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_0-9/]+)\\.")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(tests_${suite} "")
  elseif(line MATCHES "^  ([A-Za-z_0-9/]+)")
    list(APPEND tests_${suite} ${CMAKE_MATCH_1})
  endif()
endforeach()

set(all_tests "")
foreach(suite IN LISTS suites)
  foreach(test IN LISTS tests_${suite})
    list(APPEND all_tests "${suite}.${test}")
  endforeach()
endforeach()
foreach(test IN LISTS NUMERIC)
  if(NOT test IN_LIST all_tests)
    message(WARNING "${EXE} has no test ${test} to label numeric")
  endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
  set(excluded "")
  foreach(test IN LISTS tests_${suite})
    if("${suite}.${test}" IN_LIST NUMERIC)
      list(APPEND excluded "${suite}.${test}")
      string(APPEND text "add_test([=[${suite}.${test}]=] [==[${EXE}]==] [==[--gtest_filter=${suite}.${test}]==])\n"
        "set_tests_properties([=[${suite}.${test}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
        "LABELS numeric TIMEOUT 1500)\n")
    endif()
  endforeach()
  list(LENGTH tests_${suite} all)
  list(LENGTH excluded left_out)
  if(all GREATER left_out)
    # ctest starts the costliest first, so that a long suite does not run
    # alone at the end; a suite takes about as long as it has tests.
    math(EXPR kept "${all} - ${left_out}")
    set(filter "${suite}.*")
    if(excluded)
      list(JOIN excluded ":" minus)
      string(APPEND filter "-${minus}")
    endif()
    string(APPEND text "add_test([=[${suite}.*]=] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([=[${suite}.*]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT 1500 "
      "COST ${kept})\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${text}")
