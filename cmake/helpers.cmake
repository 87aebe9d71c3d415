# Helpers for the fuzz and benchmark targets of every module.
# qn_add_fuzzer(name src): a libFuzzer target; its corpus lives in fuzz/corpus/<name>.
function(qn_add_fuzzer name src)
  if(ORVANTA_FUZZ)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE quillon)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# qn_add_bench(name src...): a Google Benchmark program; run by hand or by bench/run, never by ctest.
function(qn_add_bench name)
  if(ORVANTA_BENCH)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE quillon benchmark::benchmark)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE QN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

