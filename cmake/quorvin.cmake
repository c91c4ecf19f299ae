# Shared helpers of the build.

set(QUORVIN_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# quorvin_library(name SOURCES ... LIBS ...): one static library per subsystem.
function(quorvin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUORVIN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# quorvin_headers_only(target PUBLIC|PRIVATE imported...): the include directories and compile
# options of libraries that `target` opens at run time (platform/shared_library.hpp) instead of
# linking them.
function(quorvin_headers_only target scope)
  foreach(library IN LISTS ARGN)
    target_include_directories(${target} ${scope} $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} ${scope} $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()

# quorvin_test(name SOURCES ... LIBS ... LABELS ... [TIMEOUT s]): a GoogleTest executable in ctest.
function(quorvin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUORVIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# quorvin_kill_point_child(target): a crash test's child (platform/testing/kill_points.hpp), whose
# writes, fsyncs and renames pass through the counting wrappers.
function(quorvin_kill_point_child target)
  target_compile_options(${target} PRIVATE ${QUORVIN_WARNINGS})
  target_compile_definitions(${target} PRIVATE QUORVIN_KILL_POINT_CHILD)
  target_link_options(${target} PRIVATE
    -Wl,--wrap=write -Wl,--wrap=fsync -Wl,--wrap=rename -Wl,--wrap=renameat -Wl,--wrap=renameat2)
endfunction()
