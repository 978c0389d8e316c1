#pragma once

#include <QtCore/qglobal.h>

// The sign-in kit is compiled with hidden visibility and linked whole into
// libApp.so: only what is marked CORVANE_AUTH_EXPORT is seen from outside it.
#if defined(CORVANE_AUTH_LIBRARY)
#define CORVANE_AUTH_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_AUTH_EXPORT Q_DECL_IMPORT
#endif
