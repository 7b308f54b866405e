# Win32 parts of the utility library: events, locks and pool threads as Win32
# objects, files, the common application-data folder, Win32 error codes as
# statuses, and debugger output. Included by
# util/CMakeLists.txt in Windows builds; tests run under Wine.
target_sources(kx_util PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/KxEventWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KxLockWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KxMutexWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KxPoolThreadWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Win32Status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HandleFileSize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KxFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KxWidePath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ReadAll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CommonAppDataPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DebugPrint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KxTrace_Win.cpp)
target_include_directories(kx_util PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(kx_util PUBLIC shell32 advapi32)

kx_add_test(NAME kx_util_win_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/Win32StatusTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/KxFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/KxFilePathTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/KxMutexAbandonTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/KxWidePathTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/PoolUnloadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/HandleFileSizeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ReadAllTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CommonAppDataPathTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DebugPrintTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TempFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DebugOutputCapture.cpp
  LIBS kx_util)
# KxWidePath.h is internal to the library.
target_include_directories(kx_util_win_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)

# The DLL that the unload test loads and frees while its pool threads run;
# built beside the test program, which finds it in its own folder.
add_library(kx_pool_unload_test_dll SHARED ${CMAKE_CURRENT_LIST_DIR}/tests/PoolUnloadDll.cpp)
target_link_libraries(kx_pool_unload_test_dll PRIVATE kx_util)
kx_warnings(kx_pool_unload_test_dll)
add_dependencies(kx_util_win_tests kx_pool_unload_test_dll)

if(COMMAND kx_check_imports)
  kx_check_imports(kx_util_win_tests)
  kx_check_imports(kx_pool_unload_test_dll)
endif()
