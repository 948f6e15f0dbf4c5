# SPDX-License-Identifier: Apache-2.0
# Compares the sha256 of `omniidl -bdump` per IDL file with the recorded hashes of the wire contract.
# Usage: cmake -DOMNIIDL=<omniidl> -DIDL_DIR=<dir> -DEXPECTED=<file> -P IdlDumpCheck.cmake
foreach(var OMNIIDL IDL_DIR EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(STRINGS "${EXPECTED}" lines REGEX "^[A-Za-z]+ [0-9a-f]+$")
list(LENGTH lines count)
if(count EQUAL 0)
  message(FATAL_ERROR "no hashes in ${EXPECTED}")
endif()

set(failures 0)
foreach(line IN LISTS lines)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 stem)
  list(GET fields 1 want)
  execute_process(COMMAND "${OMNIIDL}" -I${IDL_DIR} -bdump "${IDL_DIR}/${stem}.idl"
    OUTPUT_VARIABLE dump ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${stem}.idl: omniidl failed (${rc}): ${err}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  string(SHA256 got "${dump}")
  if(got STREQUAL want)
    message(STATUS "${stem}.idl: dump matches")
  else()
    message(SEND_ERROR "${stem}.idl: dump sha256 ${got}, expected ${want}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} IDL files differ in structure")
endif()
