# The backend's test flavour: the same library over the device server's device I/O, for
# Windows programs under Wine that reach the driver on the simulated machine. Its own file
# name, so that no search finds it in place of the library.
add_library(ConduixBridgeBackend SHARED
  ${_win}/BackendDllMain.cpp
  ${_win}/bridge/BridgeBackendDeviceIo.cpp
  ${_win}/ConduixBackend.def)
set_target_properties(ConduixBridgeBackend PROPERTIES OUTPUT_NAME ConduixBridgeBackend64
  RUNTIME_OUTPUT_DIRECTORY ${KX_BRIDGE_FLAVOUR_DIR} ARCHIVE_OUTPUT_DIRECTORY ${KX_BRIDGE_FLAVOUR_DIR})
target_link_libraries(ConduixBridgeBackend PRIVATE kx_backend_exports kx_backend_core
  kx_backend_limits kx_bridge_device_io)
target_include_directories(ConduixBridgeBackend PRIVATE ${_win})
kx_warnings(ConduixBridgeBackend)
kx_check_imports(ConduixBridgeBackend)

# The library itself holds no bridge: it never imports Winsock.
add_test(NAME ${KX_BACKEND_DLL}_without_bridge
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-absent-imports.sh ${CMAKE_OBJDUMP}
    $<TARGET_FILE:${KX_BACKEND_DLL}> ws2_32.dll)
