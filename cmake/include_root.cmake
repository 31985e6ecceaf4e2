# trawl_include_root(ROOT NAME SOURCE_DIR): makes ROOT an include root that
# holds NAME, standing for SOURCE_DIR, and nothing else, so that a target
# given ROOT sees "NAME/file.h" and no other layer's headers.
#
# NAME is a symbolic link where the build may make one. Windows lets only
# some users make them: there NAME is a directory junction, which anyone
# may make, and failing that (or with TRAWL_INCLUDE_COPIES on) a copy of
# the headers, made again whenever one of them changes (each is a
# configure dependency), so that the one-way road holds on every build.
function(trawl_include_root root name source_dir)
  file(MAKE_DIRECTORY ${root})
  set(link ${root}/${name})
  set(marker ${link}/.copied-headers)
  if(IS_SYMLINK ${link})
    return()
  endif()
  if(NOT TRAWL_INCLUDE_COPIES AND NOT EXISTS ${link})
    file(CREATE_LINK ${source_dir} ${link} RESULT made SYMBOLIC)
    if(made STREQUAL "0")
      return()
    endif()
    if(CMAKE_HOST_WIN32)
      file(TO_NATIVE_PATH ${link} native_link)
      file(TO_NATIVE_PATH ${source_dir} native_source)
      execute_process(COMMAND cmd /c mklink /J "${native_link}" "${native_source}"
                      RESULT_VARIABLE junction OUTPUT_QUIET ERROR_QUIET)
      if(junction EQUAL 0 AND EXISTS ${link})
        return()
      endif()
    endif()
    message(STATUS "No link for the include root of ${name}: its headers are copied")
  endif()
  # A junction made by an earlier configure is kept (it is never removed:
  # removing one may remove what it points to).
  if(EXISTS ${link} AND NOT EXISTS ${marker})
    return()
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${source_dir} ${source_dir}/*.h)
  foreach(header ${headers})
    configure_file(${source_dir}/${header} ${link}/${header} COPYONLY)
  endforeach()
  file(TOUCH ${marker})
endfunction()
