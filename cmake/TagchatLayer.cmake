# tagchat_layer(<target> LINKS <what it sees>... SOURCES <files>...)
# One layer of the program: a static library whose public include directory is its own folder
# only, linked one way to the layers below it. What it does not link it cannot include, so an
# include that points up or sideways does not compile. `grep -r tagchat_layer` reads as the graph.
function(tagchat_layer target)
  cmake_parse_arguments(L "" "" "LINKS;SOURCES" ${ARGN})
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LINKS})
endfunction()
