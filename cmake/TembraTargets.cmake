# tembra_add_library(NAME SOURCES ... [DEPS ...]): a static library of one subsystem.
# Its folder's parent (src/) is the include root, so code includes "engine/log.h".
function(tembra_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# tembra_add_test(NAME LABEL unit|net|e2e [TSAN] SOURCES ... [DEPS ...] [ENV VAR=VALUE ...]):
# a GoogleTest executable whose cases each become a CTest test with the given label;
# TSAN adds the label tsan, which `make tsan` runs under ThreadSanitizer; ENV sets
# environment variables for every case.
include(GoogleTest)
function(tembra_add_test name)
  cmake_parse_arguments(A "TSAN" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # One label per test: ctest -L matches by regular expression, so "unit_tsan"
  # is selected both by -L unit and by -L tsan.
  set(labels ${A_LABEL})
  if(A_TSAN)
    set(labels ${A_LABEL}_tsan)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TEMBRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TEMBRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(environment)
  if(A_ENV)
    set(environment ENVIRONMENT "${A_ENV}")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${labels} TIMEOUT ${A_TIMEOUT} ${environment}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt,
# so each subsystem folder owns its own build description.
function(tembra_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# For tests that open an OpenGL window (pass as ENV ${TEMBRA_WINDOW_TEST_ENV}):
# Mesa's software OpenGL and the D-Bus library SDL loads keep allocations for the
# life of the process, in frames LeakSanitizer cannot name (code Mesa generates at
# run time), so leak checking is off for them under AddressSanitizer; memory
# errors are still reported, and the headless tests check our code for leaks.
set(TEMBRA_WINDOW_TEST_ENV "")
if(TEMBRA_SANITIZE MATCHES "address")
  set(TEMBRA_WINDOW_TEST_ENV "ASAN_OPTIONS=detect_leaks=0")
endif()
