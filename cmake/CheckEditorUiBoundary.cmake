# Fails when a source under editor_ui/ includes a header of app/. Run as
#   cmake -DSOURCE_DIR=<editor_ui> -DSTAMP=<file> -P CheckEditorUiBoundary.cmake
# editor_ui reaches the application only through the interfaces it declares.
file(GLOB_RECURSE _files ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.hpp ${SOURCE_DIR}/*.cpp)
set(_bad)
foreach(_f ${_files})
  file(STRINGS ${_f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](\\.\\./)*app/")
  foreach(_l ${_lines})
    file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_f})
    string(STRIP "${_l}" _l)
    list(APPEND _bad "editor_ui/${_rel}: ${_l}")
  endforeach()
endforeach()
if(_bad)
  list(JOIN _bad "\n  " _text)
  message(FATAL_ERROR "editor_ui must not include app/ headers:\n  ${_text}")
endif()
file(TOUCH ${STAMP})
