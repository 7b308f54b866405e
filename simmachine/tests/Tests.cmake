set(_dir ${CMAKE_CURRENT_LIST_DIR})
# The harness's test driver, built as kernel code.
add_library(kx_simmachine_test_driver STATIC ${_dir}/TestDriver.cpp)
target_include_directories(kx_simmachine_test_driver PUBLIC ${_dir})
target_link_libraries(kx_simmachine_test_driver PUBLIC kx_kplat kx_core_primitives kx_protocol)
kx_kernel_code(kx_simmachine_test_driver)

kx_add_test(NAME simmachine_tests
  SOURCES
    ${_dir}/DriverLifecycleTests.cpp
    ${_dir}/RequestTests.cpp
    ${_dir}/FrameworkVerifierTests.cpp
    ${_dir}/FaultWalkTests.cpp
    ${_dir}/CancelWhileHeldTests.cpp
    ${_dir}/UseAfterCompletionTests.cpp
    ${_dir}/FileNameTests.cpp
    ${_dir}/CancelRaceTests.cpp
    ${_dir}/IoTargetStateTests.cpp
    ${_dir}/PowerManagedQueueTests.cpp
    ${_dir}/RaisedPresentationTests.cpp
    ${_dir}/VirtualDeviceLoopbackTests.cpp
    ${_dir}/VirtualDeviceSinkTests.cpp
    ${_dir}/RequestIrpTests.cpp
    ${_dir}/BridgedPnpStopTests.cpp
  LIBS kx_simmachine_test_driver kx_simmachine kx_kplat_sim
  LABELS concurrency)
