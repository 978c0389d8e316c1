#pragma once

#include <QString>

namespace corvane::ui {

// The first `count` user-perceived characters of `text` (an emoji, a letter
// with its accents, a surrogate pair count as one each).
QString leadingGraphemes(const QString &text, int count = 1);

} // namespace corvane::ui
