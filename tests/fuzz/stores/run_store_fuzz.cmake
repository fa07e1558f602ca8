# Runs the stored-file fuzzers: a sanitizer build with clang, then each target
# for a bounded time on its seeds. Any crash, leak, sanitizer report, broken
# check or hang fails.
# Arguments: SOURCE_DIR, WORK_DIR, CXX, SECONDS (per target), TARGETS (names
# without "fuzz_", separated by commas).

set(build "${WORK_DIR}/build")
set(artifacts "${WORK_DIR}/artifacts/")
file(MAKE_DIRECTORY "${artifacts}")

if(NOT EXISTS "${build}/CMakeCache.txt")
  set(launcher)
  find_program(ccache ccache)
  if(ccache)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${ccache})
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G Ninja
                          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo ${launcher}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${build}/CMakeCache.txt")
    message(FATAL_ERROR "configuring the fuzzers failed (${rc})")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --parallel 4 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzzers failed (${rc})")
endif()

string(REPLACE "," ";" TARGETS "${TARGETS}")
foreach(t IN LISTS TARGETS)
  # New inputs go to the corpus folder; the seeds are only read.
  set(corpus "${WORK_DIR}/corpus/${t}")
  file(MAKE_DIRECTORY "${corpus}")
  execute_process(COMMAND "${build}/fuzz_${t}"
                          -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=2048 -max_len=16384
                          -print_final_stats=1 -artifact_prefix=${artifacts}${t}-
                          "${corpus}" "${SOURCE_DIR}/seeds/${t}"
                  WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fuzz_${t} found a fault (exit ${rc}); inputs are in ${artifacts}")
  endif()
endforeach()
