# Runs bandlvl on the example signals with --json and --frames, draws the plot
# and checks that a PNG came out.
execute_process(COMMAND ${PYTHON} -c "import matplotlib" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
if(missing)
  message("skipped: matplotlib is not installed for ${PYTHON} (Debian: python3-matplotlib)")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${BANDLVL} -i ${SOURCE}/examples/reference.pcm -o ${SOURCE}/examples/processed.pcm
          -v ${SOURCE}/examples/vad.pcm -t ${WORK}/results.txt -r 16000 -k 0 --quiet
          --json ${WORK}/run.jsonl --frames ${WORK}/frames.csv
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "bandlvl ended with ${status}")
endif()
execute_process(
  COMMAND ${PYTHON} ${SOURCE}/tools/plot_report.py --json ${WORK}/run.jsonl --frames ${WORK}/frames.csv
          -o ${WORK}/plot.png
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plot_report.py ended with ${status}")
endif()
file(READ ${WORK}/plot.png signature LIMIT 8 HEX)
if(NOT signature STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "not a PNG: ${signature}")
endif()
