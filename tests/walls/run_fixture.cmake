# Runs the include-wall checker on a small tree with one breach of each kind
# and wants exactly the expected report: a checker that lets everything pass
# would make the real test worthless.
execute_process(COMMAND "${WALL}" "${FIXTURE}/src" "${FIXTURE}/allow.txt"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ "${FIXTURE}/expected.txt" want)
if(NOT rc EQUAL 1 OR NOT out STREQUAL want)
  message(FATAL_ERROR "include_wall on the fixture gave exit ${rc} and:\n${out}\nwanted exit 1 and:\n${want}")
endif()
