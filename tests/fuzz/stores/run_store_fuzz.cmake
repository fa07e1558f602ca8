# Runs one stored-file fuzzer (built by the `fuzzers` target) on its seeds for
# a bounded time. Any crash, leak, sanitizer report, broken check or hang
# fails.
# Arguments: SOURCE_DIR, WORK_DIR, SECONDS, TARGET (the name without "fuzz_").

set(fuzzer "${WORK_DIR}/build/fuzz_${TARGET}")
set(artifacts "${WORK_DIR}/artifacts/")
if(NOT EXISTS "${fuzzer}")
  message(FATAL_ERROR "${fuzzer} is missing: build the `fuzzers` target first")
endif()
# New inputs go to the corpus folder; the seeds are only read.
set(corpus "${WORK_DIR}/corpus/${TARGET}")
file(MAKE_DIRECTORY "${corpus}" "${artifacts}")
execute_process(COMMAND "${fuzzer}"
                        -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=2048 -max_len=16384
                        -print_final_stats=1 -artifact_prefix=${artifacts}${TARGET}-
                        "${corpus}" "${SOURCE_DIR}/seeds/${TARGET}"
                WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz_${TARGET} found a fault (exit ${rc}); inputs are in ${artifacts}")
endif()
