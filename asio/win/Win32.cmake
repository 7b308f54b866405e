# TorvixAsio_OnConduix_x64.dll: the in-process COM server over the Win32
# ports, its four exports and a version resource; the Win32 ports and the
# registration port also as a library for the tests under Wine.
set(_win ${CMAKE_CURRENT_LIST_DIR})

add_library(kx_asio_win STATIC
  ${_win}/AsioWin32Text.cpp
  ${_win}/AsioWin32Ports.cpp
  ${_win}/AsioRegistration_Win.cpp)
target_include_directories(kx_asio_win PUBLIC ${_win})
target_link_libraries(kx_asio_win PUBLIC kx_asio_core kx_util winmm advapi32 shell32 user32)
kx_warnings(kx_asio_win)

add_library(TorvixAsio_OnConduix_x64 SHARED
  ${_win}/AsioServer.cpp
  ${_win}/TorvixAsio_OnConduix_x64.rc
  ${_win}/TorvixAsio_OnConduix_x64.def)
target_link_libraries(TorvixAsio_OnConduix_x64 PRIVATE kx_asio_win ole32 uuid)
kx_warnings(TorvixAsio_OnConduix_x64)
kx_check_imports(TorvixAsio_OnConduix_x64)
add_test(NAME TorvixAsio_OnConduix_x64_exports
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports.sh ${CMAKE_OBJDUMP}
    $<TARGET_FILE:TorvixAsio_OnConduix_x64> ${_win}/TorvixAsio_OnConduix_x64.def)

include(${_win}/tests/Tests.cmake)
unset(_win)
