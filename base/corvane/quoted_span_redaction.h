#pragma once

#include <QString>

#include "corvane/base_export.h"

namespace corvane {

// Hides the content of every single-quoted span ('...' becomes '<redacted>'),
// left to right and without overlaps, so that file paths and other texts the
// engine quotes in its errors stay out of crash reports. An unmatched last
// quote and what follows it are left as they are. Every text from the engine
// that goes to a log or a crash report passes through here.
CORVANE_BASE_EXPORT QString redactQuotedSpans(const QString &text);

} // namespace corvane
