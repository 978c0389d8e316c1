#pragma once

#include <QtCore/qglobal.h>

// The menu kit is compiled with hidden visibility and linked whole into
// libApp.so: only what is marked CORVANE_TOOLBAR_EXPORT is seen from outside it.
#if defined(CORVANE_TOOLBAR_LIBRARY)
#define CORVANE_TOOLBAR_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_TOOLBAR_EXPORT Q_DECL_IMPORT
#endif
