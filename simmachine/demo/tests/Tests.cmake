set(_dir ${CMAKE_CURRENT_LIST_DIR})
kx_add_test(NAME kx_demo_tests
  SOURCES
    ${_dir}/WavWriterTest.cpp
    ${_dir}/DemoOptionsTest.cpp
    ${_dir}/DemoReportTest.cpp
  LIBS kx_demo_parts)
target_compile_options(kx_demo_tests PRIVATE -fno-rtti)

# The program itself: one simulated second, its report and its WAV files.
add_test(NAME kx_demo_program
  COMMAND python3 ${_dir}/check_demo.py $<TARGET_FILE:kx-demo> ${CMAKE_CURRENT_BINARY_DIR}/demo-check
    --require-audio)
set_tests_properties(kx_demo_program PROPERTIES TIMEOUT 300 LABELS concurrency)
