# Runs the random designs on both engines and compares the two traces (cmake -P).
#   REFERENCE  the program built against the engine that evaluates every cell in every pass
#   OTHER      the same program built against the engine under test
#   WORK_DIR   where the traces are written
foreach(variable IN ITEMS REFERENCE OTHER WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "compare_traces.cmake needs -D${variable}=...")
  endif()
endforeach()

set(reference_trace "${WORK_DIR}/random_designs_full.trace")
set(other_trace "${WORK_DIR}/random_designs.trace")
file(REMOVE "${reference_trace}" "${other_trace}")

function(write_trace program trace)
  execute_process(COMMAND "${program}" --trace "${trace}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} failed: ${status}")
  endif()
endfunction()

write_trace("${REFERENCE}" "${reference_trace}")
write_trace("${OTHER}" "${other_trace}")

# The program's own comparison names the first line that differs.
execute_process(COMMAND "${OTHER}" --compare "${reference_trace}" "${other_trace}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the engines disagree (traces in ${WORK_DIR})")
endif()
