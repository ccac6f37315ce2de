# Included by CTest as it reads a test directory (see peim_register_suites in CMakeLists.txt):
# registers one CTest test a GoogleTest suite of PROGRAM, or a test a case for the suites named
# in APART (slow cases, started first), each writing its GoogleTest XML report to REPORTS/<n>.xml. The listing is asked of
# the program only when it is newer than the list written last time, or the settings changed.
#
# Set before inclusion: PROGRAM, TARGET, LIST_FILE, REPORTS, APART (suite names), PROPERTIES
# (CTest properties for every test registered).

if(NOT EXISTS "${PROGRAM}")
  # Fails, naming the program, as CTest finds nothing to run.
  add_test("${TARGET}_NOT_BUILT" "${PROGRAM}")
  return()
endif()

# The list stands for the program, the settings it was written with and this script: its first
# line names the last two.
file(SHA256 "${CMAKE_CURRENT_LIST_FILE}" script_hash)
set(settings "# ${script_hash} APART=${APART} PROPERTIES=${PROPERTIES}")
set(listed_settings "")
if(EXISTS "${LIST_FILE}")
  file(STRINGS "${LIST_FILE}" listed_settings LIMIT_COUNT 1)
endif()
if(NOT listed_settings STREQUAL settings OR "${PROGRAM}" IS_NEWER_THAN "${LIST_FILE}")
  execute_process(COMMAND "${PROGRAM}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE listing_error
                  RESULT_VARIABLE listed TIMEOUT 120)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${listed}):\n${listing}${listing_error}")
  endif()
  # The comments after names ("  # GetParam() = ...") may hold anything, brackets and
  # semicolons too, which CMake's lists would trip over; names hold neither.
  string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(script "${settings}\n")
  set(count 0)
  set(suite "")
  set(cases "")
  # Registers the suite gathered so far: one test, or one a case when the suite is named apart.
  macro(peim_flush_suite)
    if(NOT suite STREQUAL "")
      # list(FIND), not IN_LIST: CTest reads this file with the oldest policies.
      list(FIND APART "${suite}" apart)
      if(apart GREATER -1)
        foreach(case IN LISTS cases)
          peim_add_one("${suite}.${case}" "${suite}.${case}")
          # Started before the short ones, so that they do not end the run alone (CTest orders
          # by COST until it has timed a test itself).
          string(APPEND script "set_tests_properties([==[${suite}.${case}]==] PROPERTIES COST 100)\n")
        endforeach()
      else()
        peim_add_one("${suite}" "${suite}.*")
      endif()
    endif()
    set(cases "")
  endmacro()
  macro(peim_add_one name filter)
    string(APPEND script "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==] "
                         "[==[--gtest_output=xml:${REPORTS}/${count}.xml]==])\n")
    if(PROPERTIES)
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES")
      foreach(word IN LISTS PROPERTIES)
        string(APPEND script " [==[${word}]==]")
      endforeach()
      string(APPEND script ")\n")
    endif()
    math(EXPR count "${count} + 1")
  endmacro()

  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)")
      list(APPEND cases "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+)\\.$")
      peim_flush_suite()
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  peim_flush_suite()
  file(MAKE_DIRECTORY "${REPORTS}")
  file(WRITE "${LIST_FILE}" "${script}")
endif()

include("${LIST_FILE}")
