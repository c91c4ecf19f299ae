# The messaging service address a build takes (cmake/service_url.cmake): only a test-hook build
# may talk plain http (the local stand-in); every other build, whatever its type, needs https or
# keeps the .invalid placeholder. The rule is checked case by case in script mode (each check in
# a process of its own, since a refusal ends it), then once through a real configure of a
# Debug build, which must stop before it looks up any package.
# cmake -DSOURCE=<project> -DWORK=<scratch folder> -P service_url.cmake
include(${SOURCE}/cmake/service_url.cmake)

if(DEFINED CHECK_HOOKS)
  if(CHECK_URL STREQUAL "-")
    quorvin_default_service_url(CHECK_URL "${CHECK_HOOKS}")
  endif()
  quorvin_check_service_url("${CHECK_URL}" "${CHECK_HOOKS}")
  message(STATUS "kept ${CHECK_URL}")
  return()
endif()

# test hooks | service URL given ("-": none) | the URL kept, or "refused"
set(cases
  "OFF|-|https://chat.quorvin.invalid"
  "OFF|https://chat.example/api|https://chat.example/api"
  "OFF|http://127.0.0.1:8787|refused"
  "OFF|http://localhost:9000|refused"
  "OFF|http://chat.example|refused"
  "OFF|https://user@chat.example|refused"
  "ON|-|http://127.0.0.1:8787"
  "ON|http://127.0.0.1:9000|http://127.0.0.1:9000"
  "ON|ftp://127.0.0.1|refused")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 hooks)
  list(GET parts 1 url)
  list(GET parts 2 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DCHECK_HOOKS=${hooks} -DCHECK_URL=${url} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "refused")
    if(code EQUAL 0)
      message(FATAL_ERROR "${case}: accepted (${out})")
    endif()
  elseif(NOT code EQUAL 0 OR NOT out MATCHES "kept ${expected}\n")
    message(FATAL_ERROR "${case}: ${out}${err}")
  endif()
endforeach()

# The build type plays no part: a Debug build without the hooks refuses loopback http.
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVIN_TEST_HOOKS=OFF
          -DQUORVIN_SERVICE_URL=http://127.0.0.1:8787
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "needs an https QUORVIN_SERVICE_URL" at)
if(code EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "a Debug configure without the test hooks took http://127.0.0.1:8787:\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
