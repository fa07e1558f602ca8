# Runs a reader's fuzzer (built by the `fuzzers` target; the MP4 reader's
# unless FUZZER names another) on a fresh seed corpus for a bounded time. Any
# crash, leak, sanitizer report or hang fails.
# Arguments: WORK_DIR, SEEDS_TOOL, SECONDS[, FUZZER].

set(seeds "${WORK_DIR}/seeds")
set(corpus "${WORK_DIR}/corpus")
if(DEFINED FUZZER)
  set(fuzzer "${FUZZER}")
else()
  set(fuzzer "${WORK_DIR}/build/fuzz_mp4_probe")
endif()
set(artifacts "${WORK_DIR}/artifacts/")
if(NOT EXISTS "${fuzzer}")
  message(FATAL_ERROR "${fuzzer} is missing: build the `fuzzers` target first")
endif()
file(MAKE_DIRECTORY "${seeds}" "${corpus}" "${artifacts}")

execute_process(COMMAND "${SEEDS_TOOL}" "${seeds}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "making the seed corpus failed (${rc})")
endif()

# New inputs go to the corpus folder; the seeds are only read.
execute_process(COMMAND "${fuzzer}"
                        -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=65536
                        -print_final_stats=1 -artifact_prefix=${artifacts}
                        "${corpus}" "${seeds}"
                WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (exit ${rc}); inputs are in ${artifacts}")
endif()
