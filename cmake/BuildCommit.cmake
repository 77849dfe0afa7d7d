# Writes OUT as a header defining TEMBRA_COMMIT (the source tree's commit, "unknown"
# outside a work tree), rewriting it only when the commit changed so that nothing
# rebuilds for an unchanged one. Run at every build: cmake -DSOURCE=... -DOUT=... -P BuildCommit.cmake
execute_process(COMMAND git rev-parse --short=12 HEAD WORKING_DIRECTORY ${SOURCE}
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT commit)
  set(commit unknown)
endif()
set(text "#pragma once\n#define TEMBRA_COMMIT \"${commit}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
