# SPDX-License-Identifier: Apache-2.0
# tolvan_add_idl_library(<target> IDL <file.idl>...): omniidl -bcxx into one static library.
function(tolvan_add_idl_library target)
  cmake_parse_arguments(ARG "" "" "IDL" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${out}")
  set(sources "")
  set(idl_paths "")
  foreach(idl IN LISTS ARG_IDL)
    list(APPEND idl_paths "${CMAKE_CURRENT_SOURCE_DIR}/${idl}")
  endforeach()
  foreach(idl IN LISTS ARG_IDL)
    get_filename_component(stem "${idl}" NAME_WE)
    set(files "${out}/${stem}.hh" "${out}/${stem}SK.cc" "${out}/${stem}DynSK.cc")
    add_custom_command(OUTPUT ${files}
      COMMAND ${OMNIIDL} -bcxx -Wba -Wbh=.hh -Wbs=SK.cc -Wbd=DynSK.cc
              -I${CMAKE_CURRENT_SOURCE_DIR} -C${out} ${CMAKE_CURRENT_SOURCE_DIR}/${idl}
      # The files include each other: any edit regenerates all of them.
      DEPENDS ${idl_paths}
      COMMENT "omniidl ${idl}" VERBATIM)
    list(APPEND sources ${files})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC "${out}")
  target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB)
  # Each function and table in a section of its own, so that a program linked with
  # --gc-sections keeps only the stubs it uses.
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  # Generated code is not ours to keep warning-clean: no tolvan::warnings here.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    TOLVAN_IDL_GENERATED_DIR "${out}")
endfunction()
