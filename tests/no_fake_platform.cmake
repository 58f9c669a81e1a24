# The installed programs hold nothing of the fake platform, which is for the
# tests, benchmarks and fuzz targets only.
#
#   cmake -DNM=nm -DPROGRAMS=prog1,prog2 -P no_fake_platform.cmake
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program ${programs})
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "${program} is not built")
  endif()
  execute_process(COMMAND ${NM} -C ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR symbols STREQUAL "")
    message(FATAL_ERROR "${NM} read no symbols from ${program}")
  endif()
  if(symbols MATCHES "korvante::FakePlatform")
    message(FATAL_ERROR "${program} contains the fake platform")
  endif()
  message(STATUS "${program}: no fake platform")
endforeach()
