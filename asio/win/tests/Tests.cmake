# The driver under Wine: a test flavour of Conduix64.dll over the fake device
# side, a stand-in for Rundll32.exe, the test ASIO host, and the tests that
# register the driver with regsvr32, open its control panel and run a session.
set(_tests ${CMAKE_CURRENT_LIST_DIR})

add_library(kx_asio_stub_conduix SHARED ${_tests}/StubConduix.cpp ${_tests}/StubConduix64.def)
set_target_properties(kx_asio_stub_conduix PROPERTIES OUTPUT_NAME Conduix64
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stub)
target_link_libraries(kx_asio_stub_conduix PRIVATE kx_asio_testsupport)
kx_warnings(kx_asio_stub_conduix)
kx_check_imports(kx_asio_stub_conduix)

add_executable(kx_asio_rundll32_standin ${_tests}/Rundll32StandIn.cpp)
target_link_options(kx_asio_rundll32_standin PRIVATE -municode)
kx_warnings(kx_asio_rundll32_standin)

add_executable(kx_asio_test_host ${_win}/host/AsioTestHost.cpp)
target_include_directories(kx_asio_test_host PRIVATE ${PROJECT_SOURCE_DIR}/asio/include)
target_link_libraries(kx_asio_test_host PRIVATE ole32 uuid)
target_link_options(kx_asio_test_host PRIVATE -municode)
kx_warnings(kx_asio_test_host)
kx_check_imports(kx_asio_test_host)

set(_signal ${PROJECT_SOURCE_DIR}/testsupport/signal)
add_library(kx_asio_signal STATIC ${_signal}/SineFit.cpp)
target_include_directories(kx_asio_signal PUBLIC ${PROJECT_SOURCE_DIR}/testsupport)
kx_warnings(kx_asio_signal)

# "/s": the registration exports called from this program show no box.
kx_add_test(NAME kx_asio_wine_tests
  SOURCES
    ${_tests}/WinePrefixSupport.cpp
    ${_tests}/AsioWineRegistrationTest.cpp
    ${_tests}/AsioWineControlPanelTest.cpp
    ${_tests}/AsioWineSessionTest.cpp
    ${_tests}/AsioWin32PortsTest.cpp
  LIBS kx_asio_win kx_asio_testsupport kx_asio_signal ole32 uuid advapi32 shell32)
set_property(TEST kx_asio_wine_tests APPEND PROPERTY COMMAND /s)
target_compile_definitions(kx_asio_wine_tests PRIVATE
  KX_ASIO_DLL="$<TARGET_FILE:TorvixAsio_OnConduix_x64>"
  KX_STUB_CONDUIX="$<TARGET_FILE:kx_asio_stub_conduix>"
  KX_RUNDLL32_STANDIN="$<TARGET_FILE:kx_asio_rundll32_standin>"
  KX_ASIO_TEST_HOST="$<TARGET_FILE:kx_asio_test_host>")
add_dependencies(kx_asio_wine_tests TorvixAsio_OnConduix_x64 kx_asio_stub_conduix
  kx_asio_rundll32_standin kx_asio_test_host)
kx_check_imports(kx_asio_wine_tests)
# Writes the prefix's system and configuration folders and its registry.
set_tests_properties(kx_asio_wine_tests PROPERTIES RESOURCE_LOCK kx_wine_prefix_folders)
include(${_tests}/bridge/Bridge.cmake)
unset(_signal)
unset(_tests)
