# SQL stays in src/offline: no other source folder includes SQLite, the
# statement layer or the store's connection. Run as
#   cmake -DSOURCE_DIR=<repo> -P sql_border.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.hpp")
set(crossings "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  if(relative MATCHES "^src/offline/")
    continue()
  endif()
  file(STRINGS "${source}" includes REGEX "^#include [<\"](sqlite3\\.h|offline/sqlite\\.hpp|offline/connection\\.hpp)[>\"]")
  if(includes)
    list(APPEND crossings "${relative}: ${includes}")
  endif()
endforeach()
if(crossings)
  list(JOIN crossings "\n" text)
  message(FATAL_ERROR "SQL outside src/offline:\n${text}")
endif()
