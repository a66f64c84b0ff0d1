# Fails unless every DLL a Windows program imports is one that Windows itself provides:
# cmake -DOBJDUMP=<objdump> -DEXE=<program> -P check-imports.cmake
# A DLL of the compiler (libstdc++, libgcc, winpthread) or of Qt would have to ship beside the
# .exe, and the program is meant to be that one file.
cmake_minimum_required(VERSION 3.25)
set(system_dlls
  advapi32 bcrypt comctl32 comdlg32 crypt32 d3d11 d3d9 dwmapi dwrite dxgi gdi32 imm32 kernel32
  mpr msvcrt netapi32 normaliz ntdll ole32 oleaut32 secur32 setupapi shcore shell32 shlwapi user32
  userenv uxtheme version winmm winspool.drv ws2_32 wtsapi32 authz credui)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${EXE} imports no DLL at all: not a program's import table")
endif()
set(foreign "")
foreach(line ${lines})
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  if(NOT name IN_LIST system_dlls AND NOT name MATCHES "^api-ms-win-")
    list(APPEND foreign ${dll})
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(foreign)
  message(FATAL_ERROR "${EXE} needs DLLs that Windows does not provide: ${foreign}")
endif()
