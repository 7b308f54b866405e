set(_dir ${CMAKE_CURRENT_LIST_DIR})

# Device objects and the exports without a device.
kx_add_test(NAME backend_tests
  SOURCES
    ${_dir}/ExportRefusalTests.cpp
    ${_dir}/DispatchTests.cpp
    ${_dir}/RegistrationTests.cpp
  LIBS kx_backend_exports kx_backend_core kx_backend_test_limits kx_sim_backend_io)

# Allocation failures, in a binary of their own (it replaces operator new).
kx_add_test(NAME backend_allocation_fault_tests
  SOURCES ${_dir}/AllocationFaultTests.cpp
  LIBS kx_backend_exports kx_backend_core kx_backend_test_limits kx_sim_backend_io)

# The exports onto the driver core on the simulated machine.
add_library(kx_backend_machine_fixture STATIC ${_dir}/support/BackendMachineFixture.cpp)
target_include_directories(kx_backend_machine_fixture PUBLIC ${_dir}/support)
target_link_libraries(kx_backend_machine_fixture PUBLIC kx_backend_exports kx_backend_core kx_simmachine_deviceio
  kx_core_test_support)
kx_warnings(kx_backend_machine_fixture)

kx_add_test(NAME backend_machine_tests
  SOURCES
    ${_dir}/EndToEndTests.cpp
    ${_dir}/CloseTests.cpp
    ${_dir}/FaultTests.cpp
    ${_dir}/RegistrationRaceTests.cpp
  LIBS kx_backend_machine_fixture kx_backend_test_limits kx_sim_backend_io
  LABELS concurrency)
unset(_dir)
