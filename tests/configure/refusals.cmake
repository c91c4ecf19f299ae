# Configures the project with settings a Release build must refuse, each in a fresh folder,
# and checks that configuring fails with its reason; an optimised build with the test hooks
# (RelWithDebInfo, as benchmarks use) still configures.
# cmake -DSOURCE=<project> -DWORK=<scratch folder> -P refusals.cmake
set(cases
  "-DQUORVIN_TEST_HOOKS=ON|QUORVIN_TEST_HOOKS is for test builds only"
  "-DQUORVIN_SERVICE_URL=http://127.0.0.1:8787|needs an https QUORVIN_SERVICE_URL"
  "-DQUORVIN_SERVICE_URL=http://localhost:8787|needs an https QUORVIN_SERVICE_URL"
  "-DQUORVIN_SERVICE_URL=http://chat.example|needs an https QUORVIN_SERVICE_URL")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 setting)
  list(GET parts 1 reason)
  math(EXPR index "${index} + 1")
  file(REMOVE_RECURSE ${WORK}/refused-${index})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/refused-${index} -G Ninja -DCMAKE_BUILD_TYPE=Release ${setting}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(code EQUAL 0)
    message(FATAL_ERROR "a Release configure with ${setting} succeeded")
  endif()
  string(FIND "${err}" "${reason}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "a Release configure with ${setting} failed for another reason:\n${err}")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK}/accepted)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/accepted -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
          -DQUORVIN_TEST_HOOKS=ON -DQUORVIN_BUILD_WEB=OFF -DQUORVIN_WEB_DIST=${SOURCE}/tests/fixtures/web-dist
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "an optimised configure with the test hooks failed:\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
