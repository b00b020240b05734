# Include folders per library, so that the build enforces the layering.
#
# Every header is included by its path from the project's root
# ("messaging/reply_document.h"), but the root itself is no include folder.
# Each folder that holds targets is reached through a folder of its own in
# the build tree, holding one link named after it: a library makes its folder
# visible to what links it (PUBLIC), a program or plug-in only to itself. A
# file that includes a header of a folder whose library it does not link,
# upward or beside its own, does not compile.

# Makes each target below dir see its own folder, and what links a library
# see the library's folder.
function(lm_expose_source_folders dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    lm_expose_source_folders(${subdir})
  endforeach()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  if(folder STREQUAL "" OR folder MATCHES "^\\.\\.")
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  if(NOT targets)
    return()
  endif()
  string(REPLACE "/" "_" root_name ${folder})
  set(root ${PROJECT_BINARY_DIR}/source_folders/${root_name})
  get_filename_component(link_parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${dir} ${root}/${folder} SYMBOLIC)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
      target_include_directories(${target} PUBLIC ${root})
    elseif(type MATCHES "^(EXECUTABLE|MODULE_LIBRARY)$")
      target_include_directories(${target} PRIVATE ${root})
    endif()
  endforeach()
endfunction()
