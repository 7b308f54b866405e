kx_add_fuzzer(NAME core_dispatch_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DispatchFuzzer.cpp
  LIBS kx_core_test_model kx_simmachine_peers kx_simmachine kx_kplat_sim
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus
  SECONDS 60)
