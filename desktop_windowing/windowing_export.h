#pragma once

#include <QtCore/qglobal.h>

// The window set-up kit is compiled with hidden visibility and linked whole
// into libApp.so: only what is marked CORVANE_WINDOWING_EXPORT is seen from
// outside it.
#if defined(CORVANE_WINDOWING_LIBRARY)
#define CORVANE_WINDOWING_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_WINDOWING_EXPORT Q_DECL_IMPORT
#endif
