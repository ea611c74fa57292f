# Include roots that hold only what a layer may include. Each is a folder of the
# build tree with links to the source folders it opens, so `#include "engine/x.h"`
# finds the engine while `#include "host/y.h"` or `#include "screens/z.h"` finds
# nothing and fails to build.
#
#   quorvix_include_root(<name> <link>=<source folder or file> ...)
# makes ${CMAKE_BINARY_DIR}/include/<name>/<link> and sets QUORVIX_INCLUDE_ROOT_<name>.
function(quorvix_include_root name)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(entry IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 link)
    list(GET parts 1 target)
    if(IS_SYMLINK ${root}/${link} OR EXISTS ${root}/${link})
      file(REMOVE ${root}/${link})
    endif()
    file(CREATE_LINK ${target} ${root}/${link} SYMBOLIC)
  endforeach()
  set(QUORVIX_INCLUDE_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()

# The app's logic may not use Qt Widgets. Not linking Qt6::Widgets keeps <QWidget>
# out of reach, but Qt's include root still holds <QtWidgets/...>: every Widgets
# header includes <QtWidgets/qtwidgetsglobal.h>, and this folder, searched before
# Qt's own, answers that one with an error.
set(QUORVIX_LOGIC_GUARD ${CMAKE_SOURCE_DIR}/cmake/logic_guard)
