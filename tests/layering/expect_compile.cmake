# Builds the probe target TARGET in BUILD_DIR. EXPECT=pass: the build must
# succeed. EXPECT=fail: it must fail because the header MISSING is not
# found, and for no other reason.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "pass")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} should compile but does not:\n${output}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiles, but it includes ${MISSING}, which its layer must not see")
endif()
string(FIND "${output}" "${MISSING}: No such file or directory" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TARGET} fails, but not for want of ${MISSING}:\n${output}")
endif()
message(STATUS "${TARGET}: ${MISSING} is out of reach, as it must be")
