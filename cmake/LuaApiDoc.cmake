# Writes the scripts' API reference: cmake -DHOST=<tembra-host> -DOUTPUT=<file.md> -P LuaApiDoc.cmake
# The host prints it from the bridge's own registrations (tembra-host --lua-api-markdown).
execute_process(COMMAND ${HOST} --lua-api-markdown
  OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${HOST} --lua-api-markdown failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
