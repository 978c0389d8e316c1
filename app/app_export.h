#pragma once

#include <QtCore/qglobal.h>

// Marks the symbols the application library exports to the host and to tests.
#if defined(CORVANE_APP_LIBRARY)
#define CORVANE_APP_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_APP_EXPORT Q_DECL_IMPORT
#endif
