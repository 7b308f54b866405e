# kx_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# Builds a GoogleTest executable and registers it with CTest. Under a Windows
# cross build CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR (Wine).
# Label "concurrency" marks tests that also run under ThreadSanitizer.
if(NOT KX_WINDOWS)
  find_package(GTest REQUIRED)
endif()

function(kx_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  kx_warnings(${T_NAME})
  if(KX_WINDOWS)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kx_gtest_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(KX_WINDOWS)
    # The Wine runner exits 77 when it cannot start the program here.
    set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# kx_add_fuzzer(NAME name SOURCES ... [LIBS ...] [CORPUS dir] [SECONDS n])
# Only in the KX_FUZZ build (clang, libFuzzer + ASan + UBSan). Registered as a
# CTest test labelled "fuzz" that runs for a bounded time over its corpus.
if(KX_FUZZ)
  add_custom_target(kx_fuzzers)
endif()

function(kx_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT KX_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 60)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  kx_warnings(${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  add_dependencies(kx_fuzzers ${F_NAME})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus)
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=4096 '${work}' '${F_CORPUS}'"
      $<TARGET_FILE:${F_NAME}>)
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()

# kx_add_benchmark(NAME name SOURCES ... [LIBS ...]): release build only
# (KX_BENCHMARKS); binaries land in build/release/bench and `./kx bench` runs them.
if(KX_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_custom_target(kx_benchmarks)
endif()

function(kx_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT KX_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  kx_warnings(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(kx_benchmarks ${B_NAME})
endfunction()
