#pragma once

#include <QtCore/qglobal.h>

// libcorvane_platform.so is compiled with hidden visibility: only what is
// marked CORVANE_PLATFORM_EXPORT is seen from outside it.
#if defined(CORVANE_PLATFORM_LIBRARY)
#define CORVANE_PLATFORM_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_PLATFORM_EXPORT Q_DECL_IMPORT
#endif
