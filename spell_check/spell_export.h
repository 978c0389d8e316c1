#pragma once

#include <QtCore/qglobal.h>

// The spell-check kit is compiled with hidden visibility and linked whole
// into libApp.so: only what is marked CORVANE_SPELL_EXPORT is seen from
// outside it.
#if defined(CORVANE_SPELL_LIBRARY)
#define CORVANE_SPELL_EXPORT Q_DECL_EXPORT
#else
#define CORVANE_SPELL_EXPORT Q_DECL_IMPORT
#endif
