# Writes a header giving the RVA of the module's VariableStoreNotify descriptor, read from the
# module's link map, so that the stand-in can find the descriptor in the running firmware.
#   cmake -DMAP=DisplayPatchPei.map -DOUT=module_symbols.h -P module-symbols-header.cmake
file(READ "${MAP}" map)
string(REGEX MATCH "Preferred load address is ([0-9A-Fa-f]+)" found "${map}")
if(NOT found)
  message(FATAL_ERROR "${MAP}: no preferred load address")
endif()
set(base "0x${CMAKE_MATCH_1}")
# "0002:0000003c       _VariableStoreNotify       0000000000400cdc     notify_descriptors.cpp.obj"
string(REGEX MATCH "\n [0-9A-Fa-f]+:[0-9A-Fa-f]+ +_VariableStoreNotify +([0-9A-Fa-f]+) " found "${map}")
if(NOT found)
  message(FATAL_ERROR "${MAP}: no _VariableStoreNotify")
endif()
math(EXPR rva "0x${CMAKE_MATCH_1} - ${base}" OUTPUT_FORMAT HEXADECIMAL)
file(WRITE "${OUT}.tmp"
  "// Generated from ${MAP}.\n"
  "#pragma once\n\n"
  "#include <stdint.h>\n\n"
  "// The module's VariableStoreNotify descriptor, relative to the module's image base.\n"
  "constexpr uintptr_t kModuleVariableStoreNotifyRva = ${rva};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
