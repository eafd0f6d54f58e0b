# Small helpers so that each package's CMakeLists.txt stays a few lines long.

# kv_library(NAME SOURCES a.cc b.cc DEPS x y)
# A static library named kv_<NAME> whose headers are included from the repository
# root ("internal/libs/errutil/error.h").
function(kv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kv_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kv_${name} PUBLIC ${ARG_DEPS})
endfunction()

# kv_test(NAME SOURCES a_test.cc DEPS kv_x [LABELS pg redis])
# A GoogleTest binary registered with CTest, test by test.
function(kv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

include(GoogleTest)
