# One static library per source folder, linked to the folders its files include.
#
# A folder is `common`, `platform`, `ui`, any other top folder under src/, each `core/<area>` and each
# `edition/<name>` (subfolders belong to their folder). The links between the libraries are read from the
# `#include "…"` lines at configure time, so a new folder or a new include needs no CMake edit;
# `scripts/check_folder_dependencies.py` keeps the graph free of cycles.

set(QUILLET_SRC_DIR ${PROJECT_SOURCE_DIR}/src CACHE INTERNAL "The source root whose folders become libraries")

# The folder an include path or a source path (relative to src/) belongs to.
function(quillet_folder_of path out)
  string(REGEX MATCH "^(core|edition)/[A-Za-z0-9_]+/" nested "${path}")
  if(nested)
    string(REGEX REPLACE "/$" "" folder "${nested}")
  else()
    string(REGEX MATCH "^[A-Za-z0-9_]+/" top "${path}")
    string(REGEX REPLACE "/$" "" folder "${top}")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# The library target of a folder: core/save -> quillet_core_save, edition/gemini -> quillet_edition_gemini.
function(quillet_folder_target folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} "quillet_${name}" PARENT_SCOPE)
endfunction()

# Every folder that holds a source or header file.
function(quillet_source_folders out)
  file(GLOB_RECURSE files RELATIVE ${QUILLET_SRC_DIR} CONFIGURE_DEPENDS
    ${QUILLET_SRC_DIR}/*.cpp ${QUILLET_SRC_DIR}/*.h)
  set(folders "")
  foreach(file ${files})
    quillet_folder_of("${file}" folder)
    if(folder)
      list(APPEND folders ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# The project libraries that `files` include (their own folder `self` excluded).
function(quillet_included_targets self out)
  set(targets "")
  foreach(file ${ARGN})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
      if(EXISTS ${QUILLET_SRC_DIR}/${included})
        quillet_folder_of("${included}" folder)
        if(folder AND NOT folder STREQUAL self)
          quillet_folder_target(${folder} target)
          list(APPEND targets ${target})
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES targets)
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The sources of a folder; for `platform`, the shared files and the current OS's implementation.
function(quillet_folder_sources folder out)
  if(folder STREQUAL "platform")
    if(WIN32)
      set(os win32)
    else()
      set(os posix)
    endif()
    file(GLOB shared CONFIGURE_DEPENDS ${QUILLET_SRC_DIR}/platform/*.cpp)
    file(GLOB_RECURSE own CONFIGURE_DEPENDS ${QUILLET_SRC_DIR}/platform/${os}/*.cpp)
    set(sources ${shared} ${own})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${QUILLET_SRC_DIR}/${folder}/*.cpp)
  endif()
  # A program's entry is an executable of its own, never part of a library.
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Sets AUTOMOC on `target` when one of `files` declares a Q_OBJECT class.
function(quillet_automoc_if_needed target)
  foreach(file ${ARGN})
    file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET")
    if(hits)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

# Makes one library per source folder and links each to the folders it includes.
function(quillet_add_folder_libraries)
  quillet_source_folders(folders)
  set(all_targets "")
  foreach(folder ${folders})
    quillet_folder_target(${folder} target)
    quillet_folder_sources(${folder} sources)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${QUILLET_SRC_DIR}/${folder}/*.h)
    if(folder STREQUAL "platform")
      file(GLOB headers CONFIGURE_DEPENDS ${QUILLET_SRC_DIR}/platform/*.h)
    endif()
    quillet_included_targets(${folder} used ${sources} ${headers})
    if(sources)
      add_library(${target} STATIC ${sources})
      target_include_directories(${target} PUBLIC ${QUILLET_SRC_DIR})
      target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED QT_NO_KEYWORDS)
      target_link_libraries(${target} PUBLIC ${used} ${QUILLET_FOLDER_PUBLIC_LIBS} PRIVATE ${QUILLET_FOLDER_PRIVATE_LIBS})
      # The shared core never sees Qt Widgets; the windows and the editions do.
      if(NOT folder MATCHES "^(common|platform|core/)")
        target_link_libraries(${target} PUBLIC Qt5::Widgets)
      endif()
      quillet_automoc_if_needed(${target} ${sources} ${headers})
    else()
      add_library(${target} INTERFACE)
      target_include_directories(${target} INTERFACE ${QUILLET_SRC_DIR})
      target_compile_definitions(${target} INTERFACE BOOST_ASIO_NO_DEPRECATED QT_NO_KEYWORDS)
      target_link_libraries(${target} INTERFACE ${used} ${QUILLET_FOLDER_PUBLIC_LIBS})
      if(NOT folder MATCHES "^(common|platform|core/)")
        target_link_libraries(${target} INTERFACE Qt5::Widgets)
      endif()
    endif()
    list(APPEND all_targets ${target})
  endforeach()
  set(QUILLET_FOLDER_TARGETS ${all_targets} PARENT_SCOPE)
endfunction()

# Links `target` to the folder libraries its own files include.
function(quillet_link_included_folders target)
  quillet_included_targets("" used ${ARGN})
  target_link_libraries(${target} PRIVATE ${used})
endfunction()
