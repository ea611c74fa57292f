# The unity build puts a target's files together eight at a time, and which files
# share a batch changes whenever one is added or removed: a file-local name must be
# unique in its whole target, or a change can break files it never touched. This
# checks every unity target's files with scripts/check-unity-names, as part of the
# build, whenever one of them changes.
function(quorvix_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quorvix_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(quorvix_check_unity_names)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND OR NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  quorvix_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(lists)
  set(all_sources)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      if(NOT path MATCHES "^${CMAKE_BINARY_DIR}/")
        list(APPEND files ${path})
      endif()
    endforeach()
    if(files)
      set(listing ${CMAKE_BINARY_DIR}/unity-names/${target}.txt)
      list(JOIN files "\n" content)
      file(CONFIGURE OUTPUT ${listing} CONTENT "${content}\n")
      list(APPEND lists ${listing})
      list(APPEND all_sources ${files})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES all_sources)
  set(stamp ${CMAKE_BINARY_DIR}/unity-names/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-unity-names ${lists}
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-unity-names ${lists} ${all_sources}
                     COMMENT "Checking that file-local names are unique in each unity target"
                     VERBATIM)
  add_custom_target(unity_names ALL DEPENDS ${stamp})
endfunction()

quorvix_check_unity_names()
