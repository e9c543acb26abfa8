# Writes OUTPUT, the definition of ostrane::VersionText(), from VERSION and the git revision of
# SOURCE_DIR ("-dirty" when the work tree differs from it). Outside a checkout, or without git,
# the version stands alone. With RC_HEADER, writes instead the macros of the Windows DLL's
# version resource (windows/ostrane.rc) into that file.
set(revision "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE headStatus ERROR_QUIET)
  if(headStatus EQUAL 0 AND NOT head STREQUAL "")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff --quiet HEAD --
                    RESULT_VARIABLE dirtyStatus OUTPUT_QUIET ERROR_QUIET)
    set(revision "${head}")
    if(NOT dirtyStatus EQUAL 0)
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()

if(revision STREQUAL "")
  set(text "${VERSION}")
else()
  set(text "${VERSION} (git ${revision})")
endif()

set(content "// Generated at build time by apps/version/write_version.cmake.\n")
if(DEFINED RC_HEADER)
  string(REPLACE "." "," numbers "${VERSION}")
  string(APPEND content "#define OSTRANE_VERSION_NUMBERS ${numbers},0\n")
  string(APPEND content "#define OSTRANE_VERSION_TEXT \"${text}\"\n")
  string(APPEND content "#define OSTRANE_REVISION_TEXT \"${revision}\"\n")
  set(OUTPUT "${RC_HEADER}")
else()
  string(APPEND content "#include \"apps/version/version.h\"\n\n")
  string(APPEND content "const char* ostrane::VersionText() {\n  return \"${text}\";\n}\n")
endif()
file(WRITE "${OUTPUT}.new" "${content}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
