# The layers of the system's own logic, lowest first; each may include its own room and those
# before it, nothing else.
set(KESTUVAN_LAYER_ORDER console measurement display program)
# The rooms of platform/, lowest first. Each may include the values (console/, measurement/),
# its own room and the rooms before it; never the display or the program.
set(KESTUVAN_PLATFORM_ORDER io process timing text keys sensors monitor log terminal none
  substitutes)
# The window and the exports stand on all of them, side by side: neither includes the other.
set(KESTUVAN_PLATFORM_TOPS window export)

set(KESTUVAN_INCLUDE_SPELLINGS ${CMAKE_CURRENT_LIST_DIR}/include_spellings.cmake)

# Fills ${CMAKE_BINARY_DIR}/layers/<name>/ with links to `rooms` (paths in the tree, such as
# console or platform/io) and gives <target> that folder, in place of the tree, as its include
# root.
function(kestuvan_include_root target name)
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  foreach(room IN LISTS ARGN)
    get_filename_component(parent ${root}/${room} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${root}/${room} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# A quoted include is looked for beside the including file before the include root, and a path
# through a link can climb out of it with "..": so the build refuses, in `room` of the tree at
# `tree`, every include that is not spelled from the tree's root (include_spellings.cmake).
function(kestuvan_include_guard target tree room)
  file(GLOB files CONFIGURE_DEPENDS ${tree}/${room}/*.h ${tree}/${room}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTREE=${tree} -DROOM=${room} -P ${KESTUVAN_INCLUDE_SPELLINGS}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${KESTUVAN_INCLUDE_SPELLINGS}
    COMMENT "Checking the include spellings of ${room}/" VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# A static library of a logic layer's sources, built on the layers below it.
function(kestuvan_layer target layer)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
  add_library(${target} STATIC ${sources})
  list(FIND KESTUVAN_LAYER_ORDER ${layer} position)
  list(SUBLIST KESTUVAN_LAYER_ORDER 0 ${position} rooms)
  kestuvan_include_root(${target} ${layer} ${rooms} ${layer})
  kestuvan_include_guard(${target} ${PROJECT_SOURCE_DIR} ${layer})
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()

# A static library of one room of platform/, on the values and on the rooms before it; for a
# room of KESTUVAN_PLATFORM_TOPS, on every room of KESTUVAN_PLATFORM_ORDER.
function(kestuvan_platform_room target room)
  list(FIND KESTUVAN_PLATFORM_ORDER ${room} position)
  if(position EQUAL -1)
    list(FIND KESTUVAN_PLATFORM_TOPS ${room} top)
    if(top EQUAL -1)
      message(FATAL_ERROR "platform/${room}/ is in neither KESTUVAN_PLATFORM_ORDER nor _TOPS")
    endif()
    set(below ${KESTUVAN_PLATFORM_ORDER})
  else()
    list(SUBLIST KESTUVAN_PLATFORM_ORDER 0 ${position} below)
  endif()
  set(rooms console measurement)
  foreach(lower IN LISTS below)
    list(APPEND rooms platform/${lower})
  endforeach()
  list(POP_BACK below floor)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/${room}/*.cpp)
  add_library(${target} STATIC ${sources})
  kestuvan_include_root(${target} platform_${room} ${rooms} platform/${room})
  kestuvan_include_guard(${target} ${PROJECT_SOURCE_DIR} platform/${room})
  if(floor)
    target_link_libraries(${target} PUBLIC kestuvan_platform_${floor})
  else()
    target_link_libraries(${target} PUBLIC kestuvan_measurement Threads::Threads)
  endif()
endfunction()

# Every room of platform/ must have its place in one of the two lists.
file(GLOB KESTUVAN_PLATFORM_ROOMS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/platform
  ${PROJECT_SOURCE_DIR}/platform/*)
foreach(room IN LISTS KESTUVAN_PLATFORM_ROOMS)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/platform/${room}
     AND NOT room IN_LIST KESTUVAN_PLATFORM_ORDER AND NOT room IN_LIST KESTUVAN_PLATFORM_TOPS)
    message(FATAL_ERROR "platform/${room}/ has no place in cmake/layers.cmake")
  endif()
endforeach()
