# Configures (once) and builds a fuzz project with clang++ into BUILD_DIR.
# Arguments: SOURCE_DIR, BUILD_DIR, CXX, JOBS.

if(NOT EXISTS "${BUILD_DIR}/CMakeCache.txt")
  set(launcher)
  find_program(ccache ccache)
  if(ccache)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${ccache})
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja
                          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo ${launcher}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${BUILD_DIR}/CMakeCache.txt")
    message(FATAL_ERROR "configuring the fuzz project ${SOURCE_DIR} failed (${rc})")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --parallel ${JOBS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz project ${SOURCE_DIR} failed (${rc})")
endif()
