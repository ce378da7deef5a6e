# What an installation made, so that uninstalling removes that and nothing else: the files
# are in CMake's install_manifest.txt; the directories that were not there before are
# recorded here, in install_directories.txt beside it.
#
# At install time, included from install(CODE) before any file is installed, with
# vandrel_install_dirs (the installation's directories, relative to the prefix or absolute)
# and vandrel_record (the record's path) set: adds every directory that does not exist yet,
# up to the first one that does, to the record.
#
# `cmake -Dvandrel_build=DIR -P install_record.cmake` (the uninstall target): removes the
# manifest's files, then the recorded directories, deepest first, each only once it is empty,
# so a directory that holds anything else is kept.
cmake_minimum_required(VERSION 3.25)

if(DEFINED vandrel_install_dirs)
  set(made)
  if(EXISTS "${vandrel_record}")
    file(STRINGS "${vandrel_record}" made)
  endif()
  foreach(dir IN LISTS vandrel_install_dirs)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    set(dir "$ENV{DESTDIR}${dir}")
    cmake_path(NORMAL_PATH dir)
    string(REGEX REPLACE "/$" "" dir "${dir}")
    while(NOT EXISTS "${dir}" AND NOT IS_SYMLINK "${dir}" AND NOT dir STREQUAL "")
      list(APPEND made "${dir}")
      cmake_path(GET dir PARENT_PATH dir)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES made)
  list(JOIN made "\n" lines)
  file(WRITE "${vandrel_record}" "${lines}\n")
  return()
endif()

if(NOT DEFINED vandrel_build)
  message(FATAL_ERROR "usage: cmake -Dvandrel_build=BUILD_DIR -P install_record.cmake")
endif()
set(manifest "${vandrel_build}/install_manifest.txt")
set(record "${vandrel_build}/install_directories.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "${manifest} is missing: nothing was installed from ${vandrel_build}")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
set(dirs)
if(EXISTS "${record}")
  file(STRINGS "${record}" dirs)
endif()
# A directory sorts before everything below it, so the reversed order takes children first.
list(SORT dirs)
list(REVERSE dirs)
foreach(dir IN LISTS dirs)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    # rmdir removes a directory only when it is empty.
    execute_process(COMMAND rmdir -- "${dir}" RESULT_VARIABLE kept OUTPUT_QUIET ERROR_QUIET)
    if(kept EQUAL 0)
      message(STATUS "Removing: ${dir}/")
    else()
      message(STATUS "Keeping: ${dir}/, which holds other files")
    endif()
  endif()
endforeach()
file(REMOVE "${manifest}" "${record}")
