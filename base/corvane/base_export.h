#pragma once

#include <QtCore/qglobal.h>

// libcorvane_base.so is compiled with hidden visibility: only what is marked
// CORVANE_BASE_EXPORT is seen from outside it.
#if defined(CORVANE_BASE_LIBRARY)
#define CORVANE_BASE_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_BASE_EXPORT Q_DECL_IMPORT
#endif
