# SPDX-License-Identifier: Apache-2.0
# tolvan_add_idl_library(<target> IDL <file.idl>... [UNUSED_PROXIES <Module::Interface>...]):
# omniidl -bcxx into one static library.
#
# The proxy factories of the UNUSED_PROXIES interfaces go into <stem>Proxies.cc, apart from
# <stem>SK.cc: a factory is a static object, so it keeps its interface's client stubs and their
# virtual tables (written by the loader in each process) in every program that links the stub
# file. Every program that links the library still gets them (the library asks the link for
# each such file's anchor), unless the program's target property TOLVAN_OMIT_UNUSED_PROXIES is
# ON: such a program must neither serve those interfaces nor narrow to them. A reference whose
# most derived interface has no factory there becomes a proxy of the type the program asked for.
set(TOLVAN_IDL_SPLIT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TolvanIdlSplitProxies.cmake")
function(tolvan_add_idl_library target)
  cmake_parse_arguments(ARG "" "" "IDL;UNUSED_PROXIES" ${ARGN})
  list(JOIN ARG_UNUSED_PROXIES "," proxies)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${out}")
  set(sources "")
  set(anchors "")
  set(idl_paths "")
  foreach(idl IN LISTS ARG_IDL)
    list(APPEND idl_paths "${CMAKE_CURRENT_SOURCE_DIR}/${idl}")
  endforeach()
  foreach(idl IN LISTS ARG_IDL)
    get_filename_component(stem "${idl}" NAME_WE)
    set(files "${out}/${stem}.hh" "${out}/${stem}SK.cc" "${out}/${stem}DynSK.cc"
      "${out}/${stem}Proxies.cc")
    set(anchor "tolvan_idl_${stem}_proxies")
    add_custom_command(OUTPUT ${files}
      COMMAND ${OMNIIDL} -bcxx -Wba -Wbh=.hh -Wbs=SK.cc -Wbd=DynSK.cc
              -I${CMAKE_CURRENT_SOURCE_DIR} -C${out} ${CMAKE_CURRENT_SOURCE_DIR}/${idl}
      COMMAND ${CMAKE_COMMAND} -DSTUBS=${out}/${stem}SK.cc -DHEADER=${stem}.hh
              -DPROXIES_FILE=${out}/${stem}Proxies.cc -DANCHOR=${anchor} -DPROXIES=${proxies}
              -P ${TOLVAN_IDL_SPLIT_SCRIPT}
      # The files include each other: any edit regenerates all of them.
      DEPENDS ${idl_paths} ${TOLVAN_IDL_SPLIT_SCRIPT}
      COMMENT "omniidl ${idl}" VERBATIM)
    list(APPEND sources ${files})
    list(APPEND anchors "${anchor}")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC "${out}")
  target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB)
  # Evaluated for the program being linked: one that omits the unused proxies asks for no anchor.
  foreach(anchor IN LISTS anchors)
    target_link_options(${target} INTERFACE
      "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:TOLVAN_OMIT_UNUSED_PROXIES>>>:-Wl,--undefined=${anchor}>")
  endforeach()
  # Each function and table in a section of its own, so that a program linked with
  # --gc-sections keeps only the stubs it uses.
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  # Generated code is not ours to keep warning-clean: no tolvan::warnings here.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    TOLVAN_IDL_GENERATED_DIR "${out}")
endfunction()
