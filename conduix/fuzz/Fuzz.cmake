kx_add_fuzzer(NAME conduix_configuration_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfigurationFuzzer.cpp
  LIBS kx_conduix_test_support
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/configuration
  SECONDS 45)
