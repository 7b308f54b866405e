# Build-wide options: sanitizers, fuzzing, warnings, and the kernel-code flavour.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(KX_WINDOWS ON)
else()
  set(KX_WINDOWS OFF)
endif()

set(KX_SANITIZERS "" CACHE STRING "Comma-separated -fsanitize= list for native builds (address,undefined or thread)")
option(KX_FUZZ "Build libFuzzer targets (clang only)" OFF)
option(KX_BENCHMARKS "Build benchmarks" OFF)

set(KX_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

if(KX_SANITIZERS AND NOT KX_WINDOWS)
  add_compile_options(-fsanitize=${KX_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KX_SANITIZERS})
endif()

# Every target of the repository gets the warning set.
function(kx_warnings target)
  target_compile_options(${target} PRIVATE ${KX_WARNINGS})
endfunction()

# Kernel code: no exceptions and no run-time type information, as in a driver.
function(kx_kernel_code target)
  kx_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
