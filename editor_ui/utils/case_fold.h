#pragma once

#include <QString>

namespace corvane::ui {

// Lower-cases `text` character by character with the simple case mapping and
// keeps every character whose lower case would need a different number of
// UTF-16 code units. The result has the same length as `text`, so an offset
// found in it is the same offset in `text` (full lower-casing turns U+0130
// into two code units and would shift every later match).
QString foldCaseKeepingLength(const QString &text);

// The same fold written to `out`, which has room for text.size() characters.
void foldCaseKeepingLength(QStringView text, QChar *out);

} // namespace corvane::ui
