# Cross-compiles for 32-bit IA-32 UEFI: clang emits COFF objects for the i686 Windows ABI,
# whose cdecl and PE32 layout are the PI ones, and lld-link turns them into the image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)

find_program(PEIM_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(PEIM_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(PEIM_TARGET_TRIPLE i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER "${PEIM_CLANGXX}")
# In the flags rather than CMAKE_CXX_COMPILER_TARGET: CMake applies that only on a Windows
# host for a compiler that imitates MSVC, and this one targets the MSVC ABI from Linux.
set(CMAKE_CXX_FLAGS_INIT "--target=${PEIM_TARGET_TRIPLE}")
# Nothing can link a test program without a C library; probe the compiler with objects only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_OUTPUT_EXTENSION .obj)
