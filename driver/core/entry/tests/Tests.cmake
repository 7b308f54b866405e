kx_add_test(NAME core_entry_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeviceLifecycleTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ParametersAcrossLoadsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SleepResumeTests.cpp
  LIBS kx_core_test_support)
