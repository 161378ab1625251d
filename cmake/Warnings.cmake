# Warnings as errors for our own code only; third-party sources (llhttp) are compiled without them.
add_library(quibex_warnings INTERFACE)
target_compile_options(quibex_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false positives inside coroutine frames and standard headers at -O2.
  target_compile_options(quibex_warnings INTERFACE -Wno-maybe-uninitialized -Wno-dangling-reference -Wno-array-bounds -Wno-stringop-overflow "$<$<NOT:$<CONFIG:Debug>>:-Wno-null-dereference;-Wno-restrict>")
endif()
