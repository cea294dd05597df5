cmake_minimum_required(VERSION 3.18)
# Checks a Windows module's export and import tables with the cross objdump:
#   cmake -DOBJDUMP=... -DMODULE=... -DEXPORTS="a;b" -P check_pe.cmake
# Fails unless the module exports exactly EXPORTS and imports only system DLLs.
set(system_dlls kernel32.dll user32.dll gdi32.dll opengl32.dll msvcrt.dll msimg32.dll advapi32.dll
    ole32.dll shell32.dll comdlg32.dll glu32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line ${import_lines})
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  list(APPEND imports ${dll})
  if(NOT dll IN_LIST system_dlls)
    message(SEND_ERROR "${MODULE} imports ${dll}, which is not a system DLL")
  endif()
endforeach()

# Export names follow the "[Ordinal/Name Pointer] Table" line as "\t[   0] Name".
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at GREATER -1)
  string(SUBSTRING "${dump}" ${at} -1 table)
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" export_lines "${table}")
  foreach(line ${export_lines})
    string(REGEX REPLACE "\n\t\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND exports ${name})
  endforeach()
endif()
if(NOT exports STREQUAL EXPORTS)
  message(SEND_ERROR "${MODULE} exports [${exports}], expected [${EXPORTS}]")
endif()
message(STATUS "${MODULE}: exports [${exports}], imports [${imports}]")
