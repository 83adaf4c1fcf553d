# The rooms of the source tree, bottom up, and what each may include.
#
# A room's sources include headers as "room/name.h". Each room target sees the
# headers of the rooms below it only: its include path is a folder of the build
# tree holding links to those rooms' folders of src/, so that an include of a
# room beside or above it is a compile error ("No such file"), not a review
# finding. The public headers (include/bandlvl/) are seen by everyone.

# The library rooms, bottom up; each may include every room before it.
set(bandlvl_library_rooms base dsp measures analysis files report)

# bandlvl_room_view(target room...): target may include the headers of the
# rooms named (its own among them) and no others.
function(bandlvl_room_view target)
  set(view ${PROJECT_BINARY_DIR}/room_views/${target})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(room IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${room} ${view}/${room} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

# bandlvl_room(room [FOLDER folder] SOURCES file... BELOW room...): the static
# target bandlvl_<room> of the sources of src/<folder> (default: src/<room>),
# which may include the rooms BELOW and links their targets.
function(bandlvl_room room)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "SOURCES;BELOW")
  if(NOT arg_FOLDER)
    set(arg_FOLDER ${room})
  endif()
  set(target bandlvl_${room})
  add_library(${target} STATIC ${arg_SOURCES})
  # A Python extension links the rooms into a shared object.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PUBLIC bandlvl_ieee_fp_semantics PRIVATE $<BUILD_INTERFACE:bandlvl_warnings>)
  foreach(below IN LISTS arg_BELOW)
    target_link_libraries(${target} PUBLIC bandlvl_${below})
  endforeach()
  bandlvl_room_view(${target} ${arg_BELOW} ${arg_FOLDER})
endfunction()
