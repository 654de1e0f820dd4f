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

# quelmar_module(NAME SOURCES ... LIBS ...): one static library per module.
function(quelmar_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PUBLIC quelmar_options ${M_LIBS})
endfunction()
