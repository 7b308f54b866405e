# The panel on the device-access library's test flavour, against a device server of its
# own running the real device driver with two devices of one family.
set(_cpl_tests ${CMAKE_CURRENT_LIST_DIR}/..)
kx_bridge_wine_test(NAME kx_cpl_served_family_wine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelOverServerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServedLibrary.cpp
    ${_cpl_tests}/support/PanelRun.cpp ${_cpl_tests}/support/PanelWindow.cpp
    ${_cpl_tests}/support/WindowCapture.cpp
  LIBS kx_bridge_session kx_bridge_client kx_conduix_enumeration kx_protocol comctl32 gdi32
  PLUG C581 C583)
target_include_directories(kx_cpl_served_family_wine_tests PRIVATE ${_cpl_tests}/support)
target_compile_definitions(kx_cpl_served_family_wine_tests PRIVATE
  KX_APPLET_PATH=L"Z:$<TARGET_FILE:TessalyKelmorTORVIXControlPanel>"
  KX_SCREENSHOT_DIR=L"Z:${CMAKE_BINARY_DIR}")
add_dependencies(kx_cpl_served_family_wine_tests TessalyKelmorTORVIXControlPanel Conduix64Bridge
  ConduixBridgeBackend)
kx_wine_display_test(kx_cpl_served_family_wine_tests)
# It writes the prefix's configuration folder.
set_property(TEST kx_cpl_served_family_wine_tests APPEND PROPERTY RESOURCE_LOCK kx_wine_prefix_folders)

# The panel demo: the panel on the server's devices, and a picture of it.
add_executable(kx_panel_demo ${_cpl_tests}/../demo/PanelDemo.cpp ${CMAKE_CURRENT_LIST_DIR}/ServedLibrary.cpp
  ${_cpl_tests}/support/PanelWindow.cpp ${_cpl_tests}/support/WindowCapture.cpp)
set_target_properties(kx_panel_demo PROPERTIES OUTPUT_NAME kx-panel-demo
  RUNTIME_OUTPUT_DIRECTORY ${KX_BRIDGE_FLAVOUR_DIR})
target_include_directories(kx_panel_demo PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${_cpl_tests}/support)
target_link_libraries(kx_panel_demo PRIVATE kx_bridge_session kx_bridge_client kx_protocol comctl32 gdi32)
target_link_options(kx_panel_demo PRIVATE -municode)
add_dependencies(kx_panel_demo TessalyKelmorTORVIXControlPanel Conduix64Bridge ConduixBridgeBackend)
kx_warnings(kx_panel_demo)
kx_check_imports(kx_panel_demo)
unset(_cpl_tests)
