# Writes OUT, the source that names the version and the commit the programs are built from:
# VERSION, and the checkout's commit when SOURCE_DIR is one ("-dirty" when it differs from it).
# Run at every build; the file is rewritten only when it changes, so a new commit recompiles
# this one file and relinks the programs, nothing else.
set(commit "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(commit "")
  endif()
endif()
set(PEIM_VERSION_TEXT "${VERSION}")
if(commit)
  string(APPEND PEIM_VERSION_TEXT " (commit ${commit})")
endif()
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
