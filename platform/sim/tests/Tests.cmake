set(_dir ${CMAKE_CURRENT_LIST_DIR})
kx_add_test(NAME kplat_sim_tests
  SOURCES
    ${_dir}/IrqlAndSpinLockTests.cpp
    ${_dir}/DispatcherTests.cpp
    ${_dir}/DpcTests.cpp
    ${_dir}/PoolTests.cpp
    ${_dir}/ProcessMappingTests.cpp
    ${_dir}/GuardedMappingTests.cpp
    ${_dir}/SystemThreadTests.cpp
    ${_dir}/FaultsTests.cpp
    ${_dir}/EventHooksTests.cpp
    ${_dir}/WakeAccountingTests.cpp
    ${_dir}/VerifierCaptureTests.cpp
    ${_dir}/IoManagerTests.cpp
    ${_dir}/KsDeviceTests.cpp
    ${_dir}/KsPinTests.cpp
  LIBS kx_kplat_sim
  LABELS concurrency)
