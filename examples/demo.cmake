# Makes demo.lib from the example objects, with a listing at level 3.
execute_process(COMMAND ${TARN} /nologo demo.lib COMMAND_ECHO STDOUT WORKING_DIRECTORY ${OUT})
