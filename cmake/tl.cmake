# Small helpers shared by the module CMakeLists.

# tl_test(<name> SOURCES <files...> DEPS <targets...> [PROPERTIES <props...>] [SERIAL <cases...>])
# One GoogleTest executable, its cases registered with CTest one by one, each run with a
# temporary directory of its own (tests/common/own_temp_dir.cpp). SERIAL cases run with no other
# test beside them: they race a wall clock that a machine of two cores, shared with seven other
# tests, does not give them.
# Real files made by programs that don't run here sit beside the project; the tests that read them
# skip with a message when the folder is absent.
set(TL_REAL_CORPUS "${PROJECT_SOURCE_DIR}/../shared/corpora/real" CACHE PATH "Real files of other programs for the tests")

function(tl_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;PROPERTIES;SERIAL" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/own_temp_dir.cpp)
  target_link_libraries(${name} PRIVATE ${T_DEPS} PkgConfig::HARFBUZZ_SUBSET GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TL_REAL_CORPUS="${TL_REAL_CORPUS}")
  set(discover WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}"
               # No test run registers the program with the desktop of the user running the tests.
               ENVIRONMENT_MODIFICATION "OSTREL_FILE_ASSOCIATION=set:off" ${T_PROPERTIES})
  if(T_SERIAL)
    list(JOIN T_SERIAL ":" serial)
    gtest_discover_tests(${name} TEST_FILTER "-${serial}" ${discover})
    gtest_discover_tests(${name} TEST_FILTER "${serial}" ${discover} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} ${discover})
  endif()
endfunction()

# tl_bench(<name> SOURCES <files...> DEPS <targets...>): built, never run by CI.
function(tl_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TL_BUILD_BENCH)
    return()
  endif()
  # A benchmark of a module left out of TL_MODULES is skipped, not an error.
  foreach(d IN LISTS B_DEPS)
    if(d MATCHES "::" AND NOT TARGET ${d})
      return()
    endif()
  endforeach()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# tl_wat_modules(<target> <folder>): compiles every <folder>/*.wat with wabt's wat2wasm into
# ${CMAKE_CURRENT_BINARY_DIR}/wasm/, under a custom target of that name.
function(tl_wat_modules target folder)
  find_program(WAT2WASM wat2wasm REQUIRED)
  file(GLOB wats CONFIGURE_DEPENDS ${folder}/*.wat)
  set(outs)
  foreach(wat IN LISTS wats)
    get_filename_component(stem ${wat} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/wasm/${stem}.wasm)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/wasm
      COMMAND ${WAT2WASM} ${wat} -o ${out}
      DEPENDS ${wat} VERBATIM)
    list(APPEND outs ${out})
  endforeach()
  add_custom_target(${target} DEPENDS ${outs})
endfunction()
