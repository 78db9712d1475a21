# cmake -DREADELF=... -DBINARY=... -DFORBIDDEN=<regex> -DREQUIRED=<regex> -P check_needed_libraries.cmake
# Fails when BINARY needs a shared library whose name matches FORBIDDEN, or none matching REQUIRED (which shows the
# NEEDED list was read at all).

execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${BINARY} failed: ${errors}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${entry}")
  list(APPEND needed "${library}")
endforeach()

set(forbidden_found "")
set(required_found FALSE)
foreach(library IN LISTS needed)
  if(library MATCHES "${FORBIDDEN}")
    list(APPEND forbidden_found "${library}")
  endif()
  if(library MATCHES "${REQUIRED}")
    set(required_found TRUE)
  endif()
endforeach()

list(JOIN needed ", " needed_text)
if(forbidden_found)
  list(JOIN forbidden_found ", " forbidden_text)
  message(FATAL_ERROR "${BINARY} needs ${forbidden_text} (all it needs: ${needed_text})")
endif()
if(NOT required_found)
  message(FATAL_ERROR "${BINARY} needs nothing matching ${REQUIRED} (all it needs: ${needed_text})")
endif()
message(STATUS "${BINARY} needs: ${needed_text}")
