# SPDX-License-Identifier: Apache-2.0
# Run with cmake -P after omniidl: moves the proxy factories of the interfaces in PROXIES (names
# such as RTC::Fsm, separated by commas) out of STUBS (<stem>SK.cc) into PROXIES_FILE, with the
# symbol ANCHOR that a program's link asks for to keep them (tolvan_add_idl_library).
#
# Each factory is a static object whose constructor registers the interface, so it keeps the
# interface's client stubs and their virtual tables in every program that links the stub file,
# used or not; in a file of its own it is linked only where the anchor is asked for.
foreach(var STUBS HEADER PROXIES_FILE ANCHOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "TolvanIdlSplitProxies: ${var} not given")
  endif()
endforeach()
file(READ "${STUBS}" stubs)
string(REPLACE "," ";" wanted "${PROXIES}")
set(moved "")
foreach(proxy IN LISTS wanted)
  # RTC::Fsm is defined as "const RTC::_pof_Fsm _the_pof_RTC_mFsm;".
  string(REGEX REPLACE "::[^:]*$" "" scope "${proxy}")
  string(REGEX REPLACE "^.*::" "" name "${proxy}")
  string(REPLACE "::" "_m" flat "${proxy}")
  set(definition "const ${scope}::_pof_${name} _the_pof_${flat};\n")
  string(FIND "${stubs}" "${definition}" at)
  if(NOT at EQUAL -1)
    string(REPLACE "${definition}" "" stubs "${stubs}")
    string(APPEND moved "${definition}")
  endif()
endforeach()
file(WRITE "${STUBS}" "${stubs}")
file(WRITE "${PROXIES_FILE}"
  "// Generated from ${HEADER}'s stubs by TolvanIdlSplitProxies.cmake. Do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "${moved}\n"
  "extern \"C\" const char ${ANCHOR} = 0;\n")
