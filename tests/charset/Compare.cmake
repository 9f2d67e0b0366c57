# Runs the rewriter on INPUT and compares its output, after the #line
# directive naming the input, with EXPECTED.
execute_process(COMMAND "${TOOL}" CP932 "${INPUT}" "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the rewriter failed: ${result}")
endif()
file(READ "${OUTPUT}" output)
file(READ "${EXPECTED}" expected)
string(REPLACE "INPUT" "${INPUT}" expected "${expected}")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "rewritten source differs:\n${output}\nexpected:\n${expected}")
endif()
