# Makes demo.lib in the build folder from the example objects, with a listing at level 3
# (demo.lst), then prints the listing. Run through the build's demo target:
#   cmake --build --preset default --target demo
# The operands are full paths in double quotes because a path may hold '-' or '+', which would
# otherwise split an operand. /quiet rather than /nologo: /nologo also turns off the extended
# dictionary, which the listing's last section shows.
file(REMOVE ${OUT}/demo.lib ${OUT}/demo.bak ${OUT}/demo.lst)
file(GLOB objects ${EXAMPLES}/*.obj)
list(SORT objects)
set(operations)
foreach(object IN LISTS objects)
  list(APPEND operations "+\"${object}\"")
endforeach()
execute_process(COMMAND ${TARN} /quiet /listlevel:3 demo.lib ${operations} , demo.lst ";"
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tarn ended with ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${OUT}/demo.lst)
