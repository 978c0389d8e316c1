# Helpers shared by every module's CMakeLists.
#
# Modules list their sources by globbing their own folder, so adding a file to
# a module never needs an edit elsewhere. Test folders are excluded from the
# module's own sources.

# corvane_glob_sources(<out-var> <dir>): every .cpp/.h below <dir>, except
# anything under a tests/ or bench/ folder.
function(corvane_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${dir}/*.cpp ${dir}/*.h ${dir}/*.hpp ${dir}/*.qrc)
  list(FILTER _srcs EXCLUDE REGEX "/(tests|bench)/")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# The precompiled header used by the Qt-heavy targets.
set(CORVANE_QT_PCH
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QVector>
  <QtCore/QHash> <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonDocument>
  <QtCore/QDateTime> <QtCore/QTimer> <QtCore/QVariant> <QtCore/QPointer>
  <memory> <optional> <vector> <functional> <string>)
set(CORVANE_WIDGETS_PCH ${CORVANE_QT_PCH}
  <QtGui/QPainter> <QtGui/QColor> <QtGui/QFont> <QtWidgets/QWidget>)

# corvane_add_test_suite(<name> SOURCES... LIBS...): one GoogleTest executable
# run by CTest as a single test, offscreen.
function(corvane_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE corvane_test_support ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CORVANE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
    TIMEOUT 900)
  corvane_suite_cost(${name})
endfunction()

# corvane_suite_cost(<test>): gives <test> its usual run time from
# CORVANE_SUITE_SECONDS (tests/CMakeLists.txt) as its CTest cost, if listed.
function(corvane_suite_cost name)
  foreach(_entry ${CORVANE_SUITE_SECONDS})
    if(_entry MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

# corvane_compile_alone(<dir> <files>...): these sources of the target defined
# in <dir> (both relative to the checkout) stay out of the target's batches
# (CORVANE_UNITY_BUILD) because they define a file-local helper under the same
# name as another source of that target.
function(corvane_compile_alone dir)
  set(_files)
  foreach(_f ${ARGN})
    list(APPEND _files ${PROJECT_SOURCE_DIR}/${_f})
  endforeach()
  set_source_files_properties(${_files} DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# corvane_app_kit(<target> <define>): <target> is a static kit that App links
# whole (every object, so that all it exports is in libApp.so). It is compiled
# with hidden visibility and <define> set, so that only the declarations its
# export macro marks are exported from libApp.so. Whatever links App reaches
# the kit through those exports and never links the kit itself: a second copy
# of the kit beside libApp.so's would have its own singletons. Only the kit's
# own suites and tools, which do not link App, link the static library.
function(corvane_app_kit target define)
  target_compile_definitions(${target} PRIVATE ${define})
  # Each function and object in a section of its own, so that linking App
  # drops whatever nothing in it reaches (see app/CMakeLists.txt).
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET ${CORVANE_LIBRARY_VISIBILITY} VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# corvane_check_app_kits(<app> <kit>...): fails the configuration when a target
# other than <app> links <app> and also one of the kits that <app> holds, on
# any path through the libraries it links: that target would hold a second
# copy of the kit beside <app>'s. Call it once, after every folder is added.
function(_corvane_collect_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    _corvane_collect_targets(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()
function(corvane_check_app_kits app)
  _corvane_collect_targets(${PROJECT_SOURCE_DIR} _all)
  foreach(_t ${_all})
    get_target_property(_type ${_t} TYPE)
    if(_t STREQUAL app OR _type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
      continue()
    endif()
    # What the target links, then what each of those passes on to it.
    get_target_property(_queue ${_t} LINK_LIBRARIES)
    set(_reached)
    while(_queue)
      list(POP_FRONT _queue _lib)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _lib "${_lib}")
      if(NOT TARGET ${_lib} OR _lib IN_LIST _reached)
        continue()
      endif()
      list(APPEND _reached ${_lib})
      get_target_property(_passed ${_lib} INTERFACE_LINK_LIBRARIES)
      if(_passed)
        list(APPEND _queue ${_passed})
      endif()
    endwhile()
    if(app IN_LIST _reached)
      foreach(_kit ${ARGN})
        if(_kit IN_LIST _reached)
          message(FATAL_ERROR "${_t} links ${app} and also ${_kit}, which ${app} holds: it would "
            "have a second copy of ${_kit} beside the one in ${app}. Reach ${_kit} through ${app}.")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
