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
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
