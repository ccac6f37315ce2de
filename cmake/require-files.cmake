# peim_require_files(<make target> <who needs them> <file>...) stops with an error naming the
# `make` target that writes the files when any of them is missing. Run as a script
# (cmake -DMAKE_TARGET=... -DWHAT=... -DFILES=<a;b> -P require-files.cmake) it checks FILES.
function(peim_require_files make_target what)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "no ${file}: run `make ${make_target}` first (${what})")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  peim_require_files("${MAKE_TARGET}" "${WHAT}" ${FILES})
endif()
