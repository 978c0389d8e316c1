#pragma once

#include <QtCore/qglobal.h>

// The UI kit is compiled with hidden visibility and linked whole into
// libApp.so: only what is marked CORVANE_UI_EXPORT is seen from outside it.
// Everything that links the application reaches the kit through these
// exports, so there is one copy of its process-wide state (the brand
// palette, the overlay manager, the frame scheduler) in the process.
#if defined(CORVANE_UI_LIBRARY)
#define CORVANE_UI_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_UI_EXPORT Q_DECL_IMPORT
#endif
