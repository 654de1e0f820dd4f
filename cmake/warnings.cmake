# Warnings are errors for the project's own code; system headers stay quiet.
add_library(quelmar_options INTERFACE)
target_compile_options(quelmar_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2)
target_include_directories(quelmar_options INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
if(QUELMAR_SANITIZE)
  target_compile_options(quelmar_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quelmar_options INTERFACE -fsanitize=address,undefined)
endif()

# quelmar_module(NAME SOURCES ... [PUBLIC_LIBS ...] [LIBS ...]): one static
# library per module. LIBS are its own business (PRIVATE); PUBLIC_LIBS are
# those its headers include, passed on to the modules that use it.
function(quelmar_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PUBLIC quelmar_options ${M_PUBLIC_LIBS} PRIVATE ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUELMAR_MODULES ${name})
endfunction()

# Every library a target links, directly or through others.
function(quelmar_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(prop IN LISTS props)
      get_target_property(libs ${current} ${prop})
      if(NOT libs)
        continue()
      endif()
      foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        list(APPEND queue ${lib})
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# GTK and WebKit belong to the desktop layer: the configuration fails when any
# other module reaches them, so none can include their headers.
function(quelmar_check_desktop_layer)
  get_property(modules GLOBAL PROPERTY QUELMAR_MODULES)
  foreach(module IN LISTS modules)
    if(module STREQUAL "quelmar_platform" OR module STREQUAL "quelmar_desktop")
      continue()
    endif()
    quelmar_link_closure(${module} closure)
    foreach(forbidden quelmar_platform quelmar_desktop PkgConfig::GTK PkgConfig::WEBKIT)
      if(forbidden IN_LIST closure)
        message(FATAL_ERROR "${module} reaches ${forbidden}: GTK and WebKit belong to src/desktop and src/platform only")
      endif()
    endforeach()
  endforeach()
  # The gateway signs with the device key and never touches the store.
  quelmar_link_closure(quelmar_gate closure)
  if("SQLite::SQLite3" IN_LIST closure)
    message(FATAL_ERROR "quelmar_gate reaches SQLite: the store belongs to src/offline")
  endif()
endfunction()
