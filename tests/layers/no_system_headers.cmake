# The system's own logic includes only the standard library: no <name.h>, no <dir/name>.
# Run as: cmake -DROOT=<source tree> -P no_system_headers.cmake
file(GLOB_RECURSE sources ${ROOT}/console/* ${ROOT}/measurement/* ${ROOT}/display/*
  ${ROOT}/program/*)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS includes)
    if(line MATCHES "<[^>]*(\\.h|/)[^>]*>")
      string(APPEND found "${source}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "operating-system headers in the system's own logic:\n${found}")
endif()
