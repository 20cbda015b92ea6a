# Run by the build: a program's manual page (gzipped, as Debian keeps them) and its bash
# completion, each printed by the program from the command line its --help prints.
#   cmake -DPROGRAM=path -DPAGE=name.1 -DCOMPLETION=name -P manual.cmake
execute_process(COMMAND ${PROGRAM} --manpage OUTPUT_FILE ${PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --manpage failed: ${status}")
endif()
# -n: no name or time in the header, so the same page gives the same file.
execute_process(COMMAND gzip -9nf ${PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${PAGE} failed: ${status}")
endif()
execute_process(COMMAND ${PROGRAM} --bash-completion OUTPUT_FILE ${COMPLETION} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --bash-completion failed: ${status}")
endif()
