# Kernel primitives and pool allocation shared by the kernel drivers.
set(_prim ${CMAKE_CURRENT_LIST_DIR}/primitives)
add_library(kx_core_primitives STATIC
  ${_prim}/KernelPool.cpp
  ${_prim}/KernelEvent.cpp
  ${_prim}/SpinLock.cpp
  ${_prim}/KernelTimer.cpp
  ${_prim}/ScopeMarker.cpp
  ${_prim}/KernelMath.cpp
)
target_include_directories(kx_core_primitives PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kx_core_primitives PUBLIC kx_kplat)
kx_kernel_code(kx_core_primitives)

kx_add_test(NAME core_primitives_tests
  SOURCES
    ${_prim}/tests/KernelPoolTests.cpp
    ${_prim}/tests/SpinLockTests.cpp
    ${_prim}/tests/KernelEventTests.cpp
    ${_prim}/tests/KernelTimerTests.cpp
    ${_prim}/tests/KernelMathTests.cpp
  LIBS kx_core_primitives kx_kplat_sim
  LABELS concurrency)
