set(_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(kx_conduix_test_support STATIC
  ${_dir}/support/TestPorts.cpp
  ${_dir}/support/FakeBackend.cpp
  ${_dir}/support/ConduixFixture.cpp)
target_include_directories(kx_conduix_test_support PUBLIC ${_dir}/support ${_dir})
target_link_libraries(kx_conduix_test_support PUBLIC kx_conduix_exports kx_conduix_core GTest::gtest)
kx_warnings(kx_conduix_test_support)

kx_add_test(NAME conduix_tests
  SOURCES
    ${_dir}/ExportTests.cpp
    ${_dir}/ConfigurationTests.cpp
    ${_dir}/BackendNameTests.cpp
    ${_dir}/PipeTests.cpp
    ${_dir}/HotPlugTests.cpp
  LIBS kx_conduix_test_support)

kx_add_test(NAME conduix_concurrency_tests
  SOURCES ${_dir}/PipeConcurrencyTests.cpp ${_dir}/HotPlugConcurrencyTests.cpp
  LIBS kx_conduix_test_support
  LABELS concurrency)

# The twelve exports, the static backend and the driver core on the machine.
kx_add_test(NAME conduix_machine_tests
  SOURCES ${_dir}/MachineEndToEndTests.cpp ${_dir}/HotPlugMachineTests.cpp
  LIBS kx_conduix_test_support kx_backend_machine_fixture kx_backend_test_limits kx_sim_backend_io
  LABELS concurrency)
unset(_dir)
