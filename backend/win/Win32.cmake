# The backend DLLs: ConduixBackend64.dll (x64) and ConduixBackend.dll (x86),
# both exporting the eleven plain names of one .def.
set(_win ${CMAKE_CURRENT_LIST_DIR})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KX_BACKEND_DLL ConduixBackend64)
else()
  set(KX_BACKEND_DLL ConduixBackend)
endif()
add_library(${KX_BACKEND_DLL} SHARED
  ${_win}/BackendDllMain.cpp
  ${_win}/DeviceIo_Win.cpp
  ${_win}/ConduixBackend.def)
target_link_libraries(${KX_BACKEND_DLL} PRIVATE kx_backend_exports kx_backend_core kx_backend_limits)
target_include_directories(${KX_BACKEND_DLL} PRIVATE ${_win})
kx_warnings(${KX_BACKEND_DLL})
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  # The .def names the undecorated stdcall names.
  target_link_options(${KX_BACKEND_DLL} PRIVATE -Wl,--enable-stdcall-fixup)
endif()
kx_check_imports(${KX_BACKEND_DLL})

# Exactly the eleven names, undecorated.
add_test(NAME ${KX_BACKEND_DLL}_exports
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:${KX_BACKEND_DLL}>
    ${_win}/ConduixBackend.def)

kx_add_test(NAME backend_dll_tests
  SOURCES ${_win}/tests/BackendDllTests.cpp
  LIBS kx_protocol)
target_compile_definitions(backend_dll_tests PRIVATE KX_BACKEND_DLL_NAME=L"${KX_BACKEND_DLL}.dll")
add_dependencies(backend_dll_tests ${KX_BACKEND_DLL})
set_tests_properties(backend_dll_tests PROPERTIES WORKING_DIRECTORY $<TARGET_FILE_DIR:${KX_BACKEND_DLL}>)
kx_check_imports(backend_dll_tests)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  include(${_win}/bridge/Bridge.cmake)
endif()
unset(_win)
