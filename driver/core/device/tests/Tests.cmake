# The core's test model (kernel code, like the models) and the fixture that drives a
# started device through the simulated machine; shared by the core's tests and its fuzzer.
add_library(kx_core_test_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/TestModelDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/AudioTestModel.cpp)
kx_kernel_code(kx_core_test_model)
target_link_libraries(kx_core_test_model PUBLIC kx_core)
# The factory of the test binaries: the test model for every product id but the unknown one.
# Its object file goes on every consumer's link line, so that the definition is found
# whatever the order of the archives.
add_library(kx_core_test_factory OBJECT ${CMAKE_CURRENT_LIST_DIR}/support/TestModelFactory.cpp)
kx_kernel_code(kx_core_test_factory)
target_link_libraries(kx_core_test_factory PRIVATE kx_core)
target_link_libraries(kx_core_test_model INTERFACE $<TARGET_OBJECTS:kx_core_test_factory>)

add_library(kx_core_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/CoreDeviceFixture.cpp)
kx_warnings(kx_core_test_support)
target_link_libraries(kx_core_test_support PUBLIC kx_core_test_model kx_simmachine kx_kplat_sim GTest::gtest)

kx_add_test(NAME core_device_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControlCodeDispatchTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageDispatchTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageSlotsTests.cpp
  LIBS kx_core_test_support)

kx_add_test(NAME core_concurrency_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConcurrencyTests.cpp
  LIBS kx_core_test_support
  LABELS concurrency)

add_library(kx_core_audio_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/AudioDeviceFixture.cpp)
kx_warnings(kx_core_audio_test_support)
target_link_libraries(kx_core_audio_test_support
  PUBLIC kx_core_test_support kx_simmachine_peers)

kx_add_test(NAME core_audio_device_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioMessageTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AsioStreamingTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AvStreamStreamingTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostileAsioWriterTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RefusedForwardAndContextTests.cpp
  LIBS kx_core_audio_test_support)

kx_add_test(NAME core_engine_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EngineSessionTests.cpp
  LIBS kx_core_test_model kx_audio_session GTest::gtest
  LABELS concurrency)
