# The faces of the folders that keep the rest of their headers to
# themselves: a program, a benchmark or a fuzz target may include of such a
# folder only its face. The build checks every source of those targets
# (cmake/check_faces.cmake) whenever one changes, and fails on an include
# of a header behind a face.
#   pcxconv/  the conversion engine: engine.h
#   png/      PNG reading and writing: png_codec.h, and PNG as any reader's
#             rows: png_source.h
set(TEXTURE_FACES "pcxconv/engine.h" "png/png_codec.h" "png/png_source.h")

# texture_check_faces(<directory>...): every target defined in each
# directory, and in the directories below it, is built only once its
# sources pass the check.
function(texture_check_faces)
  set(files)
  set(checked)
  texture_collect_faced_sources(files checked ${ARGN})
  list(REMOVE_DUPLICATES files)
  set(stamp ${PROJECT_BINARY_DIR}/faces.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DFACES=${TEXTURE_FACES}" "-DFILES=${files}" "-DROOT=${PROJECT_SOURCE_DIR}"
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_faces.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_faces.cmake
    COMMENT "Checking that programs include only the faces of the engine and the PNG codec" VERBATIM)
  add_custom_target(faces DEPENDS ${stamp})
  foreach(target ${checked})
    add_dependencies(${target} faces)
  endforeach()
endfunction()

# The sources (and the headers beside them) of every target in the
# directories and below, and the targets.
function(texture_collect_faced_sources files_var targets_var)
  set(files ${${files_var}})
  set(checked ${${targets_var}})
  foreach(directory ${ARGN})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
        continue()
      endif()
      list(APPEND checked ${target})
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source ${sources})
        if(source MATCHES "\\.(cpp|h)$")
          get_filename_component(file ${source} ABSOLUTE BASE_DIR ${source_dir})
          list(APPEND files ${file})
          get_filename_component(folder ${file} DIRECTORY)
          file(GLOB headers ${folder}/*.h)
          list(APPEND files ${headers})
        endif()
      endforeach()
    endforeach()
    get_property(below DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    if(below)
      texture_collect_faced_sources(files checked ${below})
    endif()
  endforeach()
  set(${files_var} ${files} PARENT_SCOPE)
  set(${targets_var} ${checked} PARENT_SCOPE)
endfunction()
