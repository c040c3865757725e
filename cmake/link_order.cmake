# The optimised programs keep the functions that an import runs side by side, at the start of their
# code. A page of the program enters a process with the pages around it (the kernel maps 64 KB at a
# fault), so an import that ran 1.1 MB of functions spread over 6.4 MB of code had 4.9 MB of it
# resident; gathered, 1.3 MB. The functions are those of cmake/link_order.txt (remade by
# bench/pdf/link_order.sh), each compiled into a section of its own and named in a linker script that
# places them before the rest of .text; a name that no longer exists places nothing.
# Relative relocations are packed too (DT_RELR): 320 KB of entries the loader reads at every start
# become 3 KB.
# Only GNU ld, optimised configurations, no sanitizers: the build and its tests are otherwise as before.
include(CheckLinkerFlag)
set(TL_LINK_ORDER_FILE ${CMAKE_CURRENT_LIST_DIR}/link_order.txt)
set(_tl_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
set(_tl_cxx_exe $<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<LINK_LANGUAGE:CXX>>)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -Wl,--version OUTPUT_VARIABLE _tl_ld ERROR_QUIET)
if(NOT TL_ASAN AND NOT TL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND _tl_ld MATCHES "GNU ld"
   AND EXISTS ${TL_LINK_ORDER_FILE})
  add_compile_options($<${_tl_optimised}:-ffunction-sections>)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TL_LINK_ORDER_FILE})
  file(STRINGS ${TL_LINK_ORDER_FILE} _tl_names REGEX "^[A-Za-z_.$][A-Za-z0-9_.$]*$")
  list(TRANSFORM _tl_names PREPEND "    *(.text.")
  list(TRANSFORM _tl_names APPEND ")")
  list(JOIN _tl_names "\n" _tl_names)
  # Named after its content, so that a new order changes the link command and relinks.
  string(MD5 _tl_md5 "${_tl_names}")
  set(_tl_script ${CMAKE_BINARY_DIR}/link_order-${_tl_md5}.ld)
  if(NOT EXISTS ${_tl_script})
    file(WRITE ${_tl_script}
      "/* Made from cmake/link_order.txt by cmake/link_order.cmake. */\n"
      "SECTIONS\n{\n  .text.tl_ordered :\n  {\n${_tl_names}\n  }\n}\nINSERT BEFORE .text;\n")
  endif()
  add_link_options("$<$<AND:${_tl_optimised},${_tl_cxx_exe}>:LINKER:-T,${_tl_script}>")
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" TL_LINKER_PACKS_RELOCS)
  if(TL_LINKER_PACKS_RELOCS)
    add_link_options("$<$<AND:${_tl_optimised},${_tl_cxx_exe}>:LINKER:-z,pack-relative-relocs>")
  endif()
endif()
