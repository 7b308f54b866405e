kx_add_test(NAME core_parameters_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceParametersTests.cpp
  LIBS kx_core kx_kplat_sim)
