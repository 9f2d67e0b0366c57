# Run as: cmake -DNM=<nm> -DLIBRARY_<folder>=<static library>... -P KyLinkCheck.cmake
# The layer table (cmake/KyLayers.cmake) held against the built libraries:
#   - every engine symbol that a folder's library uses and does not define
#     itself is defined by a folder that the table allows it;
#   - no engine library has a dynamic initialiser: the engine's state is
#     constant-initialised, so that a call into the engine from another
#     program's static initialiser finds it ready and keeps what it set.
# Fails with one line per offence.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/KyLayers.cmake")

if(NOT NM)
  message(FATAL_ERROR "KyLinkCheck: no nm given (-DNM=...)")
endif()

# The lines of nm's portable listing of one library (with the object's name
# on every line: "<library>[<object>]: <symbol> <type> ...") that match the
# pattern; the options go to nm.
function(ky_library_symbols out library pattern)
  get_filename_component(folder "${library}" DIRECTORY)
  get_filename_component(name "${library}" NAME)
  execute_process(COMMAND "${NM}" -A -P ${ARGN} "${name}" WORKING_DIRECTORY "${folder}"
                  OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "KyLinkCheck: ${NM} failed on ${library}: ${errors}")
  endif()
  string(REGEX MATCHALL "${pattern}" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The readable form of a symbol when c++filt is at hand.
find_program(KY_CXXFILT NAMES c++filt llvm-cxxfilt)
function(ky_demangle out symbol)
  set(shown "${symbol}")
  if(KY_CXXFILT)
    execute_process(COMMAND "${KY_CXXFILT}" "${symbol}" OUTPUT_VARIABLE shown OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(${out} "${shown}" PARENT_SCOPE)
endfunction()

set(violations 0)
set(folders)
foreach(folder IN LISTS KY_ENGINE_FOLDERS)
  if(DEFINED LIBRARY_${folder})
    list(APPEND folders ${folder})
  endif()
endforeach()
if(NOT folders)
  message(FATAL_ERROR "KyLinkCheck: no engine library given (-DLIBRARY_<folder>=...)")
endif()

# Who defines what: strong definitions only (text, data, read-only data,
# bss, common); inline functions and template instances (weak, W/V/u) are
# defined wherever they are used.
foreach(folder IN LISTS folders)
  ky_library_symbols(lines "${LIBRARY_${folder}}" "[^\n]+ [TDBRGSC][^\n]*" -g --defined-only)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[^ ]+ ([^ ]+) [TDBRGSC]( |$)")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      list(APPEND KY_DEFINED_${key} ${folder})
    endif()
  endforeach()
endforeach()

foreach(folder IN LISTS folders)
  ky_layer_allowed(allowed ${folder})

  # Uses across folders.
  ky_library_symbols(lines "${LIBRARY_${folder}}" "[^\n]+ U[^\n]*" -u)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ]+): ([^ ]+) U")
      continue()
    endif()
    set(object "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    string(MAKE_C_IDENTIFIER "${symbol}" key)
    if(NOT DEFINED KY_DEFINED_${key})
      continue()  # not the engine's
    endif()
    set(owners ${KY_DEFINED_${key}})
    if(folder IN_LIST owners)
      continue()
    endif()
    set(permitted FALSE)
    foreach(owner IN LISTS owners)
      if(owner IN_LIST allowed)
        set(permitted TRUE)
      endif()
    endforeach()
    if(NOT permitted)
      list(JOIN owners "/, " shownOwners)
      ky_demangle(shown "${symbol}")
      message("${object}: uses ${shown}, defined in ${shownOwners}/, but ${folder}/ may not use it")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()

  # Dynamic initialisers: GCC and clang name a translation unit's
  # initialiser _GLOBAL__sub_I_<...>; the address sanitizer's registration
  # of globals (priority 99) is not the code's own.
  ky_library_symbols(lines "${LIBRARY_${folder}}" "[^\n]+ _GLOBAL__sub_I_[^\n]*")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ]+): (_GLOBAL__sub_I_[^ ]*) ")
      continue()
    endif()
    set(object "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    if(NOT symbol MATCHES "^_GLOBAL__sub_I_00099_")
      message("${object}: has a dynamic initialiser (${symbol}); engine state must be constant-initialised")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} use(s) or initialiser(s) against the layer table")
endif()
message(STATUS "every engine library links as the layer table allows, without dynamic initialisers")
