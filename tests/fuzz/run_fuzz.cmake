# Runs the MP4 reader fuzzer: seeds, a sanitizer build with clang, then a
# bounded fuzzing session. Any crash, leak, sanitizer report or hang fails.
# Arguments: SOURCE_DIR, WORK_DIR, CXX, SEEDS_TOOL, SECONDS.

set(seeds "${WORK_DIR}/seeds")
set(corpus "${WORK_DIR}/corpus")
set(build "${WORK_DIR}/build")
set(artifacts "${WORK_DIR}/artifacts/")
file(MAKE_DIRECTORY "${seeds}" "${corpus}" "${artifacts}")

execute_process(COMMAND "${SEEDS_TOOL}" "${seeds}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "making the seed corpus failed (${rc})")
endif()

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
    message(FATAL_ERROR "configuring the fuzzer failed (${rc})")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzzer failed (${rc})")
endif()

# New inputs go to the corpus folder; the seeds are only read.
execute_process(COMMAND "${build}/fuzz_mp4_probe"
                        -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=65536
                        -print_final_stats=1 -artifact_prefix=${artifacts}
                        "${corpus}" "${seeds}"
                WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (exit ${rc}); inputs are in ${artifacts}")
endif()
