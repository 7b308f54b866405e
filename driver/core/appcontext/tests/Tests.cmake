kx_add_test(NAME core_appcontext_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CallbackParkingTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimulateCallbackTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ApplicationIdTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContextLifetimeTests.cpp
  LIBS kx_core_test_support
  LABELS concurrency)
