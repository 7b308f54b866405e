# Win32 parts of the utility library: files, the common application-data
# folder, Win32 error codes as statuses, and debugger output. Included by
# util/CMakeLists.txt in Windows builds; tests run under Wine.
target_sources(kx_util PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/Win32Status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/HandleFileSize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KxFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ReadAll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CommonAppDataPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DebugPrint.cpp)
target_include_directories(kx_util PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(kx_util PUBLIC shell32)

kx_add_test(NAME kx_util_win_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/Win32StatusTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/KxFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/HandleFileSizeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ReadAllTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CommonAppDataPathTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DebugPrintTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TempFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DebugOutputCapture.cpp
  LIBS kx_util)
if(COMMAND kx_check_imports)
  kx_check_imports(kx_util_win_tests)
endif()
