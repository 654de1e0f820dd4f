# Builds the page bundle into web/dist with Vite, unless web/dist was built
# (web/.dist-built) after the last change of any of its sources: the program's build and the
# test build share one bundle, so a second build folder does not build it
# again. One build at a time (a lock beside web/dist).
#   cmake -DWEB_DIR=... -DSTAMP=... -DNPM=... -P cmake/build_page.cmake
include(${WEB_DIR}/page_sources.cmake)
# The mark stays beside web/dist: everything in web/dist is embedded.
set(built ${WEB_DIR}/.dist-built)
file(LOCK ${WEB_DIR}/.page-build.lock GUARD PROCESS TIMEOUT 900)

set(patterns)
foreach(pattern IN LISTS QUELMAR_PAGE_SOURCE_PATTERNS)
  list(APPEND patterns ${WEB_DIR}/${pattern})
endforeach()
file(GLOB_RECURSE sources ${patterns})
set(patterns)
foreach(pattern IN LISTS QUELMAR_PAGE_TOP_PATTERNS)
  list(APPEND patterns ${WEB_DIR}/${pattern})
endforeach()
file(GLOB top ${patterns})

set(current TRUE)
if(NOT EXISTS ${built} OR NOT EXISTS ${WEB_DIR}/dist/index.html)
  set(current FALSE)
else()
  foreach(source IN LISTS sources top)
    if(${source} IS_NEWER_THAN ${built})
      set(current FALSE)
      break()
    endif()
  endforeach()
endif()

if(NOT current)
  file(REMOVE ${built})
  execute_process(COMMAND ${NPM} run --silent build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "page build failed")
  endif()
  file(TOUCH ${built})
endif()
file(TOUCH ${STAMP})
