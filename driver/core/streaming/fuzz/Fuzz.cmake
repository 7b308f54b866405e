kx_add_fuzzer(NAME core_device_start_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceStartFuzzer.cpp
  LIBS kx_core_stream_test_support
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus
  SECONDS 45)
