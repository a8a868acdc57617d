# The layers, lowest first; each may include its own room and those before it, nothing else.
set(KESTUVAN_LAYER_ORDER console measurement display program)
# platform/ stands beside the program: it may include the values below it, never the program.
set(KESTUVAN_LAYER_ROOMS_platform console measurement platform)

# Fills ${CMAKE_BINARY_DIR}/layers/<layer>/ with links to the rooms <layer> may include and gives
# <target> that folder, in place of the source tree, as its include root.
function(kestuvan_layer_rooms target layer)
  if(DEFINED KESTUVAN_LAYER_ROOMS_${layer})
    set(rooms ${KESTUVAN_LAYER_ROOMS_${layer}})
  else()
    list(FIND KESTUVAN_LAYER_ORDER ${layer} position)
    list(SUBLIST KESTUVAN_LAYER_ORDER 0 ${position} rooms)
    list(APPEND rooms ${layer})
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(room IN LISTS rooms)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${root}/${room} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# A static library of the room's sources, built on the rooms below it.
function(kestuvan_layer target layer)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
  add_library(${target} STATIC ${sources})
  kestuvan_layer_rooms(${target} ${layer})
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()
