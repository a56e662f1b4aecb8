# The layering of the subsystem libraries, enforced twice:
#  - at configure time, the link graph of the libraries must have no cycle;
#  - at build time (target check_layering, part of ALL), a file in folder X may include headers of
#    folder Y only when X's library links, directly or through others, a library built in Y.
# The folders each library may include are taken from the link graph, so the layering is written
# once: in the target_link_libraries calls.

# The targets `target` links directly (link-only wrappers removed; imported and non-targets skipped).
function(_kestrin_direct_links target out)
  get_target_property(type ${target} TYPE)
  set(links)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(private ${target} LINK_LIBRARIES)
    if(private)
      list(APPEND links ${private})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND links ${interface})
  endif()
  set(result)
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        list(APPEND result ${link})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Depth-first walk; `path` is the chain of targets being visited. Fails on a target met again on it.
function(_kestrin_visit target path)
  if(target IN_LIST path)
    list(APPEND path ${target})
    list(JOIN path " -> " chain)
    message(FATAL_ERROR "Library dependency cycle: ${chain}")
  endif()
  get_property(done GLOBAL PROPERTY _KESTRIN_VISITED_${target})
  if(done)
    return()
  endif()
  list(APPEND path ${target})
  _kestrin_direct_links(${target} links)
  set(closure)
  foreach(link IN LISTS links)
    _kestrin_visit(${link} "${path}")
    get_property(below GLOBAL PROPERTY _KESTRIN_CLOSURE_${link})
    list(APPEND closure ${link} ${below})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY _KESTRIN_CLOSURE_${target} "${closure}")
  set_property(GLOBAL PROPERTY _KESTRIN_VISITED_${target} TRUE)
endfunction()

# The top folder of the source tree a target is built in ("device" for kestrin_frames).
function(_kestrin_folder target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" rel "${rel}")
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# kestrin_check_layering(targets...): each target is the library of the folder it is built in; a
# library built in a subfolder (maintenance/ui) owns that subfolder's files, its parent the rest.
function(kestrin_check_layering)
  set(map)
  set(checked_sources)
  foreach(target IN LISTS ARGN)
    _kestrin_visit(${target} "")
    get_property(closure GLOBAL PROPERTY _KESTRIN_CLOSURE_${target})
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    _kestrin_folder(${target} top)
    set(allowed ${top})
    foreach(link IN LISTS closure)
      _kestrin_folder(${link} below)
      list(APPEND allowed ${below})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(SORT allowed)
    list(JOIN allowed " " allowed)
    string(APPEND map "${folder} ${target}: ${allowed}\n")
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND checked_sources ${sources})
  endforeach()
  set(map_file ${CMAKE_BINARY_DIR}/layering/allowed_includes.txt)
  file(WRITE ${map_file}.new "${map}")
  file(COPY_FILE ${map_file}.new ${map_file} ONLY_IF_DIFFERENT)
  set(stamp ${CMAKE_BINARY_DIR}/layering/includes.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${KESTRIN_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/check_includes.py ${CMAKE_SOURCE_DIR} ${map_file}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${checked_sources} ${map_file} ${CMAKE_SOURCE_DIR}/cmake/check_includes.py
    COMMENT "Checking that every include follows the library graph"
    VERBATIM)
  add_custom_target(check_layering ALL DEPENDS ${stamp})
endfunction()
