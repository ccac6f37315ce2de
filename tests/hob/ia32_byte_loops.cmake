# The IA-32 byte loops run as IA-32 code: hob/byte_loops_ia32.cpp and its test built for i686
# with this tree's compiler (-m32, linked static so that no i686 loader is needed) and run under
# qemu-i386, or natively where that is missing. Not a target of the tree: its flags are the
# tree's compiler's only, so that no sanitizer or host option reaches the i686 build.
set(PEIM_IA32_LOOPS_SOURCES
  "${CMAKE_CURRENT_SOURCE_DIR}/byte_loops_ia32_test.cpp"
  "${CMAKE_SOURCE_DIR}/hob/byte_loops_ia32.cpp")
set(PEIM_IA32_LOOPS_TEST "${CMAKE_CURRENT_BINARY_DIR}/byte_loops_ia32_test-i686")
set(PEIM_IA32_LOOPS_FLAGS -m32 -static -O2 -std=c++20 -Wall -Wextra -Werror)

set(probe "${CMAKE_CURRENT_BINARY_DIR}/ia32_probe")
file(WRITE "${probe}.cpp" "#include <vector>\nint main() { return std::vector<int>(1)[0]; }\n")
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -m32 -static "${probe}.cpp" -o "${probe}"
                RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
find_program(PEIM_QEMU_I386 qemu-i386)

if(probe_status EQUAL 0)
  add_custom_command(
    OUTPUT "${PEIM_IA32_LOOPS_TEST}"
    COMMAND "${CMAKE_CXX_COMPILER}" ${PEIM_IA32_LOOPS_FLAGS} "-I${CMAKE_SOURCE_DIR}" ${PEIM_IA32_LOOPS_SOURCES}
            -o "${PEIM_IA32_LOOPS_TEST}"
    DEPENDS ${PEIM_IA32_LOOPS_SOURCES} "${CMAKE_SOURCE_DIR}/hob/primitives.h" "${CMAKE_SOURCE_DIR}/include/le_access.h"
            "${CMAKE_SOURCE_DIR}/include/efi_types.h"
    COMMENT "Building the IA-32 byte loops' test for i686"
    VERBATIM)
  add_custom_target(byte_loops_ia32_test ALL DEPENDS "${PEIM_IA32_LOOPS_TEST}")
  # A program the tests run: the sanitizer tree, which builds only those, builds it too.
  set_property(GLOBAL APPEND PROPERTY PEIM_TEST_PROGRAMS byte_loops_ia32_test)
  if(PEIM_QEMU_I386)
    add_test(NAME hob.byte_loops_ia32 COMMAND "${PEIM_QEMU_I386}" "${PEIM_IA32_LOOPS_TEST}")
  else()
    add_test(NAME hob.byte_loops_ia32 COMMAND "${PEIM_IA32_LOOPS_TEST}")
  endif()
else()
  # The reason on the line after "Skipped", where the test runner reads a skip's reason.
  add_test(NAME hob.byte_loops_ia32
    COMMAND sh -c "echo 'hob.byte_loops_ia32: Skipped'; echo \"$1 cannot build for i686 (-m32 -static): install g++-multilib\"; exit 77"
            sh "${CMAKE_CXX_COMPILER}")
  set_tests_properties(hob.byte_loops_ia32 PROPERTIES SKIP_RETURN_CODE 77)
endif()
