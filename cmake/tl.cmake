# Small helpers shared by the module CMakeLists.

# tl_test(<name> SOURCES <files...> DEPS <targets...>)
# One GoogleTest executable, its cases registered with CTest one by one.
function(tl_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}"
               # No test run registers the program with the desktop of the user running the tests.
               ENVIRONMENT_MODIFICATION "OSTREL_FILE_ASSOCIATION=set:off" ${T_PROPERTIES})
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
