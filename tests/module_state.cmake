# Module state as the linker sees it: every variable that a library of the
# door defines (its data and zero-initialised data) must be a g<Name> (or a
# k<Name> constant built at start-up) in an anonymous namespace, so it is
# private to its file and reached only through the module's functions.
# Prints every module's state, which makes it the door's complete list (a
# variable the optimiser drops, because nothing reads it after the call that
# sets it, is not state and is not listed).
#
#   cmake -DNM=nm -DLIBRARIES=lib1.a,lib2.a -P module_state.cmake
string(REPLACE "," ";" libraries "${LIBRARIES}")
foreach(library ${libraries})
  if(NOT EXISTS ${library})
    message(FATAL_ERROR "${library} is not built: build the door's libraries first")
  endif()
endforeach()
execute_process(COMMAND ${NM} -A -C --defined-only ${libraries}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found 0)
set(bad "")
foreach(line ${lines})
  # archive:member:address type name
  if(NOT line MATCHES "^[^:]*/lib([a-z_]+)\\.a:([^:]+):[0-9a-f]* ([BbDd]) (.*)$")
    continue()
  endif()
  set(library ${CMAKE_MATCH_1})
  set(member ${CMAKE_MATCH_2})
  set(name "${CMAKE_MATCH_4}")
  # What the compiler emits for classes and lambdas, the names reserved for
  # the compiler and its sanitizers (__unnamed_1, __sancov_gen_, ...) and the
  # standard library's own (std::__ioinit), and clang's tables named with a
  # dotted prefix (switch.table.<function>).
  if(name MATCHES "^(typeinfo|vtable|VTT|construction vtable) " OR name MATCHES "^(__|std::)"
     OR name MATCHES "^[A-Za-z_]+\\.")
    continue()
  endif()
  # clang tags a std::string variable with its ABI ("[abi:cxx11]").
  if(name MATCHES "^korvante::\\(anonymous namespace\\)::[gk][A-Z][A-Za-z0-9]*(\\[abi:[a-z0-9]+\\])?$")
    string(REGEX REPLACE ".*::" "" variable "${name}")
    string(REGEX REPLACE "\\[.*" "" variable "${variable}")
    string(REGEX REPLACE "\\.o$" "" member "${member}")
    message(STATUS "${library}: ${member}: ${variable}")
    math(EXPR found "${found} + 1")
  else()
    list(APPEND bad "${library}: ${member}: ${name}")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "state that is not a g<Name> of an anonymous namespace:\n  ${bad}")
endif()
if(found EQUAL 0)
  message(FATAL_ERROR "no module state found: the symbol listing was not read")
endif()
