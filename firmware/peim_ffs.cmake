# Packing an image the firmware tree links into FFS files, with the host tree's peim-pack.

# peim_add_ffs(<target> IMAGE <X.efi> GUID <file name GUID> NAME <UI name>
#              (DEPEX_PPI <PPI GUID> | DEPEX_TRUE) ALIGNMENT <section alignment>
#              DEPENDS <what makes the image>)
# writes beside X.efi: X.ffs (the PE32 in a PEIM file), X.te (its TE form) and X.te.ffs (the
# TE in a PEIM file of the same name), both files waiting for DEPEX_PPI, or for nothing.
function(peim_add_ffs target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "DEPEX_TRUE" "IMAGE;GUID;NAME;DEPEX_PPI;ALIGNMENT" "DEPENDS")
  foreach(required IMAGE GUID NAME ALIGNMENT)
    if(NOT ARG_${required})
      message(FATAL_ERROR "peim_add_ffs(${target}): ${required} is required")
    endif()
  endforeach()
  if(ARG_DEPEX_TRUE AND NOT ARG_DEPEX_PPI)
    set(depex_options --depex-true)
  elseif(ARG_DEPEX_PPI AND NOT ARG_DEPEX_TRUE)
    set(depex_options --depex-ppi "${ARG_DEPEX_PPI}")
  else()
    message(FATAL_ERROR "peim_add_ffs(${target}): give one of DEPEX_PPI and DEPEX_TRUE")
  endif()
  get_filename_component(dir "${ARG_IMAGE}" DIRECTORY)
  get_filename_component(stem "${ARG_IMAGE}" NAME_WLE)
  set(ffs "${dir}/${stem}.ffs")
  set(te "${dir}/${stem}.te")
  set(te_ffs "${dir}/${stem}.te.ffs")
  set(file_options --guid "${ARG_GUID}" --name "${ARG_NAME}" ${depex_options} --alignment "${ARG_ALIGNMENT}")

  add_custom_command(
    OUTPUT "${ffs}"
    COMMAND "${PEIM_PACK}" ffs --image "${ARG_IMAGE}" --out "${ffs}" ${file_options}
    DEPENDS "${ARG_IMAGE}" "${PEIM_PACK}" ${ARG_DEPENDS}
    COMMENT "Packing ${ffs}"
    VERBATIM)
  add_custom_command(
    OUTPUT "${te}"
    COMMAND "${PEIM_PACK}" te --in "${ARG_IMAGE}" --out "${te}"
    DEPENDS "${ARG_IMAGE}" "${PEIM_PACK}" ${ARG_DEPENDS}
    COMMENT "Making the TE image ${te}"
    VERBATIM)
  add_custom_command(
    OUTPUT "${te_ffs}"
    COMMAND "${PEIM_PACK}" ffs --image "${te}" --out "${te_ffs}" ${file_options}
    DEPENDS "${te}" "${PEIM_PACK}"
    COMMENT "Packing ${te_ffs}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${ffs}" "${te}" "${te_ffs}")
endfunction()
