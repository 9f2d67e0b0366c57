# Script mode (cmake -P), run after a test program is linked: lists its
# tests and writes OUTPUT, a ctest file with one test per GoogleTest test
# suite (the fixture's tests run one after another in one process, so that a
# few hundred processes start instead of one per test). Each group runs in a
# folder of its own below WORKDIR, so that groups running side by side never
# share what they write into their current folder (the engine's log, above
# all).
#   PROGRAM   the test program          SUITE    its suite name (the prefix)
#   WORKDIR   the folders it runs in     LABEL    the ctest label
#   TIMEOUT   seconds per group          OUTPUT   the ctest file to write
# The time limit stops a group that hangs. A loaded machine runs the same
# work slower, so the written file scales it, when ctest reads it, by the
# machine's load per core above 1: a busy machine then fails no group that
# only took its time, and a hang still ends.
set(environment env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
execute_process(
  COMMAND ${environment} "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# A test suite's line starts in the first column: "Name." or, for typed and
# value-parameterised suites, "Prefix/Name." or "Name/0.  # TypeParam = ...".
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "set(ky_group_timeout ${TIMEOUT})\n")
string(APPEND script [==[
if(EXISTS /proc/loadavg)
  file(READ /proc/loadavg ky_load)
  string(REGEX MATCH "^[0-9]+" ky_load "${ky_load}")
  cmake_host_system_information(RESULT ky_cores QUERY NUMBER_OF_LOGICAL_CORES)
  if(ky_load AND ky_cores AND ky_load GREATER ky_cores)
    math(EXPR ky_group_timeout "${ky_group_timeout} * ${ky_load} / ${ky_cores}")
  endif()
endif()
]==])
set(groups 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(group "${CMAKE_MATCH_1}")
    set(name "${SUITE}/${group}")
    string(REPLACE "/" "_" folder "${group}")
    file(MAKE_DIRECTORY "${WORKDIR}/${folder}")
    string(APPEND script
      "add_test([==[${name}]==] ${environment} [==[${PROGRAM}]==] [==[--gtest_filter=${group}.*]==] --gtest_brief=1)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}/${folder}]==]"
      " LABELS [==[${LABEL}]==] TIMEOUT \${ky_group_timeout})\n")
    math(EXPR groups "${groups} + 1")
  endif()
endforeach()
if(groups EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no tests")
endif()
file(WRITE "${OUTPUT}" "${script}")
