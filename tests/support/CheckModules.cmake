# Checks the Windows modules of the build with OBJDUMP (objdump -p), outside Wine.
#   MODE=exports  AppCore.dll exports exactly Instance_CreateIAppCore and
#                 Instance_DestroyIAppCore, under these plain names.
#   MODE=runtime  ARCH=x64: no module imports a MinGW runtime DLL (the
#                 runtimes are static). ARCH=x86: every module imports the one
#                 shared libgcc_s_dw2-1.dll, which carries the unwinder that
#                 exceptions need to cross modules, and it ships beside them
#                 with the libwinpthread-1.dll that it imports.
#   MODE=version  every module's PE header asks for Windows 8 (operating system
#                 and subsystem version 6.2), and every function that
#                 AppCore.dll imports from Windows (and on x86 the runtime DLLs
#                 shipped beside it) is one that Windows 8 has.
# MODULES lists the full paths of the modules to check, separated by commas.
cmake_minimum_required(VERSION 3.19)

function(dump file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(imports file out)
  dump(${file} text)
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "DLL Name: " "" name "${line}")
    string(TOLOWER "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "exports")
  dump(${BIN}/AppCore.dll text)
  # The name table: lines "[   0] Name" after its heading.
  string(FIND "${text}" "[Ordinal/Name Pointer] Table" at)
  if(at LESS 0)
    message(FATAL_ERROR "AppCore.dll has no export name table")
  endif()
  string(SUBSTRING "${text}" ${at} -1 table)
  # Square brackets would keep CMake's lists from splitting.
  string(REPLACE "[" "<" table "${table}")
  string(REPLACE "]" ">" table "${table}")
  string(REGEX MATCH "Table[^\n]*\n(([ \t]+<[ 0-9]+>[^\n]*\n)*)" _ "${table}")
  string(REGEX MATCHALL "<[ 0-9]+>[^\n]+" entries "${CMAKE_MATCH_1}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^<[ 0-9]+>[ \t]*" "" name "${entry}")
    string(STRIP "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  set(expected Instance_CreateIAppCore Instance_DestroyIAppCore)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "AppCore.dll exports [${names}], expected exactly [${expected}]")
  endif()
  message(STATUS "AppCore.dll exports ${names}")
elseif(MODE STREQUAL "runtime")
  set(runtime libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
  string(REPLACE "," ";" modules "${MODULES}")
  set(faults "")
  set(count 0)
  foreach(module IN LISTS modules)
    math(EXPR count "${count} + 1")
    get_filename_component(name ${module} NAME)
    imports(${module} names)
    if(ARCH STREQUAL "x86")
      if(NOT "libgcc_s_dw2-1.dll" IN_LIST names)
        list(APPEND faults "${name} does not import libgcc_s_dw2-1.dll (a static libgcc: its exceptions stay inside it)")
      endif()
      if("libstdc++-6.dll" IN_LIST names)
        list(APPEND faults "${name} imports libstdc++-6.dll")
      endif()
    else()
      foreach(dll IN LISTS runtime)
        if(dll IN_LIST names)
          list(APPEND faults "${name} imports ${dll}")
        endif()
      endforeach()
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "no modules given")
  endif()
  if(ARCH STREQUAL "x86")
    foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
      if(NOT EXISTS ${BIN}/${dll})
        list(APPEND faults "${dll} is not beside the modules")
      endif()
    endforeach()
  endif()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "runtime DLLs:\n  ${text}")
  endif()
  message(STATUS "${count} modules checked")
elseif(MODE STREQUAL "version")
  set(min_major 6)
  set(min_minor 2)
  # The functions the core and its runtime import, each row a DLL, the first
  # Windows version that has them (major.minor, from the "minimum supported
  # client" of Microsoft's documentation; 5.1 for what Windows XP had and
  # earlier ones too, 5.2 for what came with x64), and the functions.
  set(windows_functions
    "kernel32.dll 5.1 AddVectoredExceptionHandler CloseHandle CreateEventA CreateFileW CreateSemaphoreA CreateThread
      DeleteCriticalSection DuplicateHandle EnterCriticalSection FileTimeToSystemTime FormatMessageA FreeLibrary
      FreeLibraryAndExitThread GetCurrentProcess GetCurrentProcessId GetCurrentThread GetCurrentThreadId GetFileAttributesExW GetFileAttributesW
      GetFileInformationByHandle GetFileSizeEx GetFileType GetFullPathNameW GetHandleInformation GetLastError GetModuleFileNameW
      GetModuleHandleA GetModuleHandleExW GetModuleHandleW GetProcAddress GetProcessAffinityMask
      GetProcessTimes GetSystemDirectoryW GetSystemTimeAdjustment GetSystemTimeAsFileTime GetThreadContext GetThreadPriority
      GetThreadTimes GetTickCount InitializeCriticalSection IsDBCSLeadByteEx IsDebuggerPresent
      LeaveCriticalSection LoadLibraryA LoadLibraryExW LoadLibraryW MultiByteToWideChar OpenProcess
      OutputDebugStringA QueryPerformanceCounter QueryPerformanceFrequency RaiseException ReadFile
      ReleaseSemaphore RemoveVectoredExceptionHandler ResetEvent ResumeThread RtlCaptureContext SetEvent
      SetFilePointerEx SetLastError SetProcessAffinityMask SetSystemTime SetThreadContext SetThreadPriority
      Sleep SuspendThread TlsAlloc TlsFree TlsGetValue TlsSetValue TryEnterCriticalSection VirtualProtect
      VirtualQuery WaitForMultipleObjects WaitForSingleObject WideCharToMultiByte"
    "kernel32.dll 5.2 RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind __C_specific_handler"
    "kernel32.dll 6.0 GetErrorMode GetFileInformationByHandleEx GetTickCount64"
    "kernel32.dll 6.1 GetThreadErrorMode SetThreadErrorMode"
    # An API set that came with Windows 8, whatever the age of its functions.
    "api-ms-win-core-synch-l1-2-0.dll 6.2 AcquireSRWLockExclusive CreateEventW InitializeSRWLock
      ReleaseSRWLockExclusive ResetEvent SetEvent SignalObjectAndWait Sleep WaitForSingleObject WaitOnAddress WakeByAddressSingle"
    "user32.dll 5.1 CreateWindowExW DefWindowProcW DestroyWindow GetClassInfoExW GetClassLongW GetWindowLongPtrW
      GetWindowLongW IsWindow KillTimer PostMessageW RegisterClassW SetClassLongPtrW SetClassLongW SetTimer
      SetWindowLongPtrW SetWindowLongW UnregisterClassW"
    # The C runtime of the system, as Windows XP has it.
    "msvcrt.dll 5.1 ___lc_codepage_func ___mb_cur_max_func __iob_func __mb_cur_max _aligned_free
      _aligned_malloc _amsg_exit _beginthreadex _close _endthreadex _errno _initterm _iob _lock _read _setjmp
      _setjmp3 _strdup _ultoa _unlock _wcsicmp _wcsnicmp abort atoi calloc exit fflush fprintf fputc fputs free fwrite localeconv
      longjmp malloc memchr memcmp memcpy memmove memset printf realloc setlocale signal strchr strcmp strerror
      strlen strncmp towlower vfprintf wcslen")
  # The runtime DLLs that ship beside the modules: what they export is theirs.
  set(shipped libgcc_s_dw2-1.dll libwinpthread-1.dll)
  set(faults "")
  foreach(row IN LISTS windows_functions)
    string(REGEX REPLACE "[ \t\n]+" ";" row "${row}")
    list(POP_FRONT row dll version)
    string(REPLACE "." ";" parts ${version})
    list(GET parts 0 major)
    list(GET parts 1 minor)
    if(major GREATER min_major OR (major EQUAL min_major AND minor GREATER min_minor))
      list(APPEND faults "the table has ${dll} ${version}, after Windows ${min_major}.${min_minor}")
    endif()
    foreach(function IN LISTS row)
      set(since_${dll}_${function} ${version})
    endforeach()
  endforeach()

  # The header of every module.
  string(REPLACE "," ";" modules "${MODULES}")
  foreach(module IN LISTS modules)
    get_filename_component(name ${module} NAME)
    dump(${module} text)
    foreach(field MajorOSystemVersion MinorOSystemVersion MajorSubsystemVersion MinorSubsystemVersion)
      string(REGEX MATCH "${field}[ \t]+([0-9]+)" _ "${text}")
      set(have "${CMAKE_MATCH_1}")
      if(field MATCHES "^Major")
        set(want ${min_major})
      else()
        set(want ${min_minor})
      endif()
      if(NOT have STREQUAL want)
        list(APPEND faults "${name}: ${field} is '${have}', not ${want}")
      endif()
    endforeach()
  endforeach()

  # The imports of the core, and of the runtime loaded with it.
  set(loaded ${BIN}/AppCore.dll)
  if(ARCH STREQUAL "x86")
    foreach(dll IN LISTS shipped)
      list(APPEND loaded ${BIN}/${dll})
    endforeach()
  endif()
  set(count 0)
  foreach(module IN LISTS loaded)
    get_filename_component(name ${module} NAME)
    dump(${module} text)
    # A block per DLL: its name, a heading, a line per function imported by name.
    string(REGEX MATCHALL "DLL Name: [^\n]+\n[^\n]*\n(\t[0-9a-f]+\t[^\n]*\n)*" blocks "${text}")
    if(NOT blocks)
      list(APPEND faults "${name}: no imports found")
    endif()
    foreach(block IN LISTS blocks)
      string(REGEX MATCH "^DLL Name: ([^\r\n]+)" _ "${block}")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
      if(dll IN_LIST shipped)
        continue()
      endif()
      string(REGEX MATCHALL "\t[0-9a-f]+\t[^\n]*" entries "${block}")
      foreach(entry IN LISTS entries)
        math(EXPR count "${count} + 1")
        if(NOT entry MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z_0-9]+)$")
          list(APPEND faults "${name} imports from ${dll} by ordinal or under an unexpected name: '${entry}'")
        elseif(NOT DEFINED since_${dll}_${CMAKE_MATCH_1})
          list(APPEND faults "${name} imports ${dll} ${CMAKE_MATCH_1}, which is not among the functions of "
            "Windows ${min_major}.${min_minor} here: add it with the first version that has it, or do without it")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "the minimum Windows version:\n  ${text}")
  endif()
  list(LENGTH modules headers)
  message(STATUS "${headers} headers ask for Windows ${min_major}.${min_minor}; "
    "${count} imports are functions that it has")
else()
  message(FATAL_ERROR "MODE must be exports, runtime or version")
endif()
