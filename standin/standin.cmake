# The platform stand-in PEIM, built by the IA-32 firmware tree beside the module and like it
# (same compiler options and link), but from its own sources into its own image:
# DisplayPatchPeiStandIn.efi and .map, and its FFS files. Included by firmware/CMakeLists.txt.
set(PEIM_STANDIN_DIR "${PEIM_REPO}/standin")
set(PEIM_STANDIN_IMAGE "${PEIM_IMAGE_DIR}/DisplayPatchPeiStandIn.efi")
set(PEIM_STANDIN_MAP "${PEIM_IMAGE_DIR}/DisplayPatchPeiStandIn.map")
set(PEIM_STANDIN_GENERATED "${CMAKE_BINARY_DIR}/standin-generated")

# After each link of the module, so that the map is read where the module's image target
# builds it (a second rule for the map would link the module twice); the header is rewritten
# only when the address moved.
add_custom_command(
  TARGET peim_image POST_BUILD
  COMMAND "${CMAKE_COMMAND}" "-DMAP=${PEIM_MAP}" "-DOUT=${PEIM_STANDIN_GENERATED}/module_symbols.h"
          -P "${PEIM_STANDIN_DIR}/module-symbols-header.cmake"
  BYPRODUCTS "${PEIM_STANDIN_GENERATED}/module_symbols.h"
  COMMENT "Reading the module's descriptor address from its map"
  VERBATIM)

add_library(peim_standin_objects OBJECT
  "${PEIM_STANDIN_DIR}/auth_store_hob.cpp"
  "${PEIM_STANDIN_DIR}/board_info_hob.cpp"
  "${PEIM_STANDIN_DIR}/debug_port.cpp"
  "${PEIM_STANDIN_DIR}/dependency_report.cpp"
  "${PEIM_STANDIN_DIR}/end_of_pei_dump.cpp"
  "${PEIM_STANDIN_DIR}/ffs_file.cpp"
  "${PEIM_STANDIN_DIR}/fw_cfg.cpp"
  "${PEIM_STANDIN_DIR}/instruction_count.cpp"
  "${PEIM_STANDIN_DIR}/guid_hobs.cpp"
  "${PEIM_STANDIN_DIR}/module_image.cpp"
  "${PEIM_STANDIN_DIR}/silicon_policy.cpp"
  "${PEIM_STANDIN_DIR}/standin_entry.cpp"
  # The module's byte and GUID loops, compiled again into the stand-in's own image, and its
  # store walk, by which the stand-in cuts the flash store to the part in use (with what the
  # walk's file links to; the link keeps only what the stand-in reaches).
  "${PEIM_REPO}/hob/byte_loops_ia32.cpp"
  "${PEIM_REPO}/hob/hob_list.cpp"
  "${PEIM_REPO}/pei/pei_services_access.cpp"
  "${PEIM_REPO}/pei/idt_register_ia32.cpp"
  "${PEIM_REPO}/variable/convert_variable_store.cpp")
add_dependencies(peim_standin_objects peim_image)
target_include_directories(peim_standin_objects PRIVATE "${PEIM_REPO}" "${PEIM_STANDIN_GENERATED}")
target_compile_options(peim_standin_objects PRIVATE ${PEIM_IA32_COMPILE_OPTIONS})

peim_link_image(peim_standin_objects StandInEntry "${PEIM_STANDIN_IMAGE}" "${PEIM_STANDIN_MAP}")
add_custom_target(peim_standin_image ALL DEPENDS "${PEIM_STANDIN_IMAGE}" "${PEIM_STANDIN_MAP}")

# Its own FFS file, with the module's dependency expression: inserted after the module, it is
# dispatched right after it.
peim_add_ffs(peim_standin_ffs
  IMAGE "${PEIM_STANDIN_IMAGE}"
  GUID C7A7D26C-D886-45F2-B477-63E014FC2236
  NAME DisplayPatchPeiStandIn
  DEPEX_PPI ${PEIM_VARIABLE_PPI_GUID}
  ALIGNMENT ${PEIM_IMAGE_ALIGNMENT}
  DEPENDS peim_standin_image)

# The watch: the stand-in's kind of PEIM, in an image and FFS file of its own, that the
# Foundation dispatches whatever is installed (its expression is TRUE), so that a boot in which
# neither the module nor the stand-in is dispatched still says why at the end of PEI.
set(PEIM_WATCH_IMAGE "${PEIM_IMAGE_DIR}/DisplayPatchPeiWatch.efi")
set(PEIM_WATCH_MAP "${PEIM_IMAGE_DIR}/DisplayPatchPeiWatch.map")
add_library(peim_watch_objects OBJECT
  "${PEIM_STANDIN_DIR}/debug_port.cpp"
  "${PEIM_STANDIN_DIR}/dependency_report.cpp"
  "${PEIM_STANDIN_DIR}/ffs_file.cpp"
  "${PEIM_STANDIN_DIR}/watch_entry.cpp")
target_include_directories(peim_watch_objects PRIVATE "${PEIM_REPO}")
target_compile_options(peim_watch_objects PRIVATE ${PEIM_IA32_COMPILE_OPTIONS})
peim_link_image(peim_watch_objects WatchEntry "${PEIM_WATCH_IMAGE}" "${PEIM_WATCH_MAP}")
add_custom_target(peim_watch_image ALL DEPENDS "${PEIM_WATCH_IMAGE}" "${PEIM_WATCH_MAP}")
peim_add_ffs(peim_watch_ffs
  IMAGE "${PEIM_WATCH_IMAGE}"
  GUID 5B0E3C1A-8F47-4D2E-9A61-2C7DB405E893
  NAME DisplayPatchPeiWatch
  DEPEX_TRUE
  ALIGNMENT ${PEIM_IMAGE_ALIGNMENT}
  DEPENDS peim_watch_image)
